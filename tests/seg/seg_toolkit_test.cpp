// A segmentation as the toolkit's own Segmentation classes write it (frames of
// a whole number of bytes, which its 1-bit packing gets right) reads back
// frame for frame.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmfg/fgderimg.h>
#include <dcmtk/dcmfg/fgfracon.h>
#include <dcmtk/dcmfg/fgpixmsr.h>
#include <dcmtk/dcmfg/fgplanor.h>
#include <dcmtk/dcmfg/fgplanpo.h>
#include <dcmtk/dcmseg/segdoc.h>
#include <dcmtk/dcmseg/segment.h>
#include <gtest/gtest.h>

#include <memory>

#include "seg/seg_reader.h"
#include "test_support.h"

namespace qv::seg {
namespace {

// 8 x 16 pixels are 128 bits, exactly 16 bytes a frame.
constexpr Uint16 kRows = 8, kColumns = 16;

// The frame number shifts the pattern: frame 0 sets indices 0, 5, 10 and so on, frame 1 sets 2, 7,
// 12, frame 2 sets 4, 9, 14. Frames read in the wrong order therefore differ.
uint8_t Pixel(int frame, int index) {
    return (index * 7 + frame) % 5 == 0 ? 1 : 0;
}

// Returns void because the ASSERT macros leave a function with a bare return. A failure ends only
// this helper, so the caller has to check for it before using the file.
void WriteWithToolkit(const std::string& path) {
    DcmSegmentation* created = nullptr;
    ASSERT_TRUE(DcmSegmentation::createBinarySegmentation(
                    created, kRows, kColumns,
                    IODGeneralEquipmentModule::EquipmentInfo("Maker", "1", "Model", "1.0"),
                    ContentIdentificationMacro("1", "SEG", "Test", "Tester"))
                    .good());
    // Ownership passes to the smart pointer only after creation is known to have worked; each
    // later ASSERT that returns early then still frees the object.
    std::unique_ptr<DcmSegmentation> seg(created);
    seg->getPatient().setPatientID("1");
    seg->getStudy().setStudyInstanceUID("1.2.3.4");
    seg->getSeries().setSeriesNumber("51");
    seg->getFrameOfReference().setFrameOfReferenceUID("1.2.3.4.1");
    const CodeSequenceMacro tissue("85756007", "SCT", "Tissue");
    for (const char* label : {"Liver", "Spleen"}) {
        DcmSegment* segment = nullptr;
        ASSERT_TRUE(DcmSegment::create(segment, label, tissue, tissue, DcmSegTypes::SAT_MANUAL).good());
        if (std::string(label) == "Liver") segment->setRecommendedDisplayCIELabValue(34891, 53480, 50167);
        // Filled in by addSegment. Numbers are given out from 1 in the order of adding, so Liver
        // is 1 and Spleen 2, and the frames below rely on that when they pass f % 2 + 1.
        Uint16 number = 0;
        ASSERT_TRUE(seg->addSegment(segment, number).good());
    }
    // Orientation and pixel measures are the same for the whole object, so they are stored once as
    // shared groups; position, content and derivation change and go in with each frame.
    std::unique_ptr<FGPlaneOrientationPatient> orientation(
        FGPlaneOrientationPatient::createMinimal("1", "0", "0", "0", "1", "0"));
    ASSERT_TRUE(seg->addForAllFrames(*orientation).good());
    FGPixelMeasures measures;
    measures.setPixelSpacing("0.5\\0.5");
    measures.setSliceThickness("1");
    ASSERT_TRUE(seg->addForAllFrames(measures).good());
    for (int f = 0; f < 3; ++f) {
        std::vector<Uint8> pixels(kRows * kColumns);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = Pixel(f, static_cast<int>(i));
        std::unique_ptr<FGPlanePosPatient> position(
            FGPlanePosPatient::createMinimal("-4", "7.5", std::to_string(f * 2.5).c_str()));
        FGFrameContent content;
        // The second argument is the place of the dimension: 0 is the segment and 1 the position,
        // in the order in which addDimensionIndex is called after the loop. Changing one order
        // without the other would mislabel the values.
        content.setDimensionIndexValues(static_cast<Uint32>(f % 2 + 1), 0);
        content.setDimensionIndexValues(static_cast<Uint32>(f + 1), 1);
        OFVector<ImageSOPInstanceReferenceMacro> sources(1);
        sources[0].setReferencedSOPClassUID(UID_CTImageStorage);
        // The UID the reader should report as the frame's source image: frame 0 names the one
        // ending in 1.
        sources[0].setReferencedSOPInstanceUID(("1.2.3.4.5." + std::to_string(f + 1)).c_str());
        std::unique_ptr<FGDerivationImage> derivation(FGDerivationImage::createMinimal(
            sources, "", CodeSequenceMacro("113076", "DCM", "Segmentation"),
            CodeSequenceMacro("121322", "DCM", "Source image for image processing operation")));
        // The vector holds bare pointers and owns nothing. The groups are freed at the end of each
        // pass, before the file is saved.
        OFVector<FGBase*> groups;
        groups.push_back(position.get());
        groups.push_back(&content);
        groups.push_back(derivation.get());
        // Pixels are passed one byte each; the toolkit packs them into bits.
        ASSERT_TRUE(seg->addFrame(pixels.data(), static_cast<Uint16>(f % 2 + 1), groups).good());
    }
    seg->getDimensions().addDimensionIndex(DCM_ReferencedSegmentNumber, "1.2.3.4.9",
                                           DCM_SegmentIdentificationSequence, "Segment");
    seg->getDimensions().addDimensionIndex(DCM_ImagePositionPatient, "1.2.3.4.9", DCM_PlanePositionSequence,
                                           "Position");
    ASSERT_TRUE(seg->saveFile(path.c_str()).good());
}

TEST(SegToolkit, AToolkitSegmentationReadsBackFrameForFrame) {
    test::TempDir dir;
    const std::string path = (dir.Path() / "toolkit.dcm").string();
    // Without this wrapper a failed ASSERT in the helper would let the test go on and read a file
    // that was not written.
    ASSERT_NO_FATAL_FAILURE(WriteWithToolkit(path));
    ASSERT_TRUE(IsSegmentationFile(path));
    const Segmentation read = ReadSegmentation(path);
    ASSERT_EQ(read.rows, kRows);
    ASSERT_EQ(read.columns, kColumns);
    ASSERT_EQ(read.segments.size(), 2u);
    EXPECT_EQ(read.segments[0].label, "Liver");
    EXPECT_TRUE(read.segments[0].colour_given);
    EXPECT_EQ(read.segments[1].label, "Spleen");
    ASSERT_EQ(read.frames.size(), 3u);
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        const SegFrame& frame = read.frames[static_cast<size_t>(f)];
        EXPECT_EQ(frame.segment, f % 2 + 1);
        EXPECT_EQ(frame.source_sop_instance_uid, "1.2.3.4.5." + std::to_string(f + 1));
        ASSERT_TRUE(frame.position);
        EXPECT_EQ(*frame.position, (std::array<double, 3>{-4, 7.5, f * 2.5}));
        int differences = 0;
        // The flat index is split into row and column: 35 is row 2, column 3, and is set in frame
        // 0 because 35 x 7 is divisible by 5.
        for (int i = 0; i < kRows * kColumns; ++i)
            differences +=
                read.Covers(static_cast<size_t>(f), i / kColumns, i % kColumns) != (Pixel(f, i) != 0);
        EXPECT_EQ(differences, 0);
    }
}

}  // namespace
}  // namespace qv::seg

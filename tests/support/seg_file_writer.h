// Writes small DICOM Segmentation objects for the tests, element by element
// with the toolkit's data set classes, so that a test can make any frame
// size, bit packing or fault it needs.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::test {

// A segment without a label or colour is written without that attribute, which is how a test
// leaves it out.
struct TestSegment {
    uint16_t number = 1;
    std::string label;
    std::optional<std::array<uint16_t, 3>> lab;  // Recommended Display CIELab Value
};

// An unset position or an empty source UID leaves out the whole sequence that would carry it.
struct TestFrame {
    uint16_t segment = 1;
    std::optional<std::array<double, 3>> position;
    std::string source_uid;       // Referenced SOP Instance UID of its source image
    std::vector<uint8_t> pixels;  // rows x columns, 0 or 1 (binary) or 0..255 (fractional)
};

// Nothing here is checked for consistency, so a test can make a faulty file by changing one field.
// The default frame of 7 x 13 is 91 bits, not a whole number of bytes, so a second binary frame
// starts inside a byte.
struct TestSegmentation {
    int rows = 7;
    int columns = 13;
    bool fractional = false;
    uint16_t max_fraction = 255;
    std::string sop_class = "1.2.840.10008.5.1.4.1.1.66.4";
    std::vector<std::string> referenced_series{"1.2.3.4.5"};
    std::vector<TestSegment> segments;
    std::vector<TestFrame> frames;
    std::optional<int> number_of_frames;  // written as given, else frames.size()
    long drop_pixel_bytes = 0;            // cut this many bytes off the pixel data
};

// The frames' bits one after another, least significant bit first.
inline std::vector<uint8_t> PackBits(const std::vector<TestFrame>& frames) {
    std::vector<uint8_t> packed;
    // Counts on across frames and is not reset, so there is no padding between them: with 91
    // pixels a frame, the second begins at bit 91, which is bit 3 of byte 11.
    size_t bit = 0;
    for (const TestFrame& frame : frames) {
        for (const uint8_t value : frame.pixels) {
            // A fresh zero byte is added at every eighth bit, before anything is set in it; no
            // pixels give an empty result.
            if (bit % 8 == 0) packed.push_back(0);
            if (value) packed.back() = static_cast<uint8_t>(packed.back() | (1u << (bit % 8)));
            ++bit;
        }
    }
    return packed;
}

// The toolkit reports failure by return value. Throwing instead stops the test at the step named
// by what, where an ignored failure would leave an element missing and blame the reader.
inline void Check(const OFCondition& condition, const char* what) {
    if (condition.bad()) throw std::runtime_error(std::string(what) + ": " + condition.text());
}

inline void WriteTestSegmentation(const std::filesystem::path& path, const TestSegmentation& seg) {
    DcmFileFormat file;
    DcmDataset& data = *file.getDataset();
    // The count goes out as text because Number of Frames is an integer string in DICOM. It may
    // contradict the frames written below when a test sets it.
    const std::string frames =
        std::to_string(seg.number_of_frames.value_or(static_cast<int>(seg.frames.size())));
    Check(data.putAndInsertString(DCM_SOPClassUID, seg.sop_class.c_str()), "class");
    Check(data.putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4.99.1"), "instance");
    Check(data.putAndInsertString(DCM_Modality, "SEG"), "modality");
    Check(data.putAndInsertUint16(DCM_Rows, static_cast<Uint16>(seg.rows)), "rows");
    Check(data.putAndInsertUint16(DCM_Columns, static_cast<Uint16>(seg.columns)), "columns");
    Check(data.putAndInsertString(DCM_NumberOfFrames, frames.c_str()), "frames");
    // High bit is one less than bits stored: 0 for binary and 7 for fractional pixels.
    const Uint16 bits = seg.fractional ? 8 : 1;
    Check(data.putAndInsertUint16(DCM_BitsAllocated, bits), "bits");
    Check(data.putAndInsertUint16(DCM_BitsStored, bits), "bits stored");
    Check(data.putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(bits - 1)), "high bit");
    Check(data.putAndInsertString(DCM_SegmentationType, seg.fractional ? "FRACTIONAL" : "BINARY"), "type");
    if (seg.fractional) Check(data.putAndInsertUint16(DCM_MaximumFractionalValue, seg.max_fraction), "max");
    for (const TestSegment& segment : seg.segments) {
        DcmItem* item = nullptr;
        // Item number -2 appends a new item on each pass. With 0, as used for the nested sequences
        // below, every segment would overwrite the first item.
        Check(data.findOrCreateSequenceItem(DCM_SegmentSequence, item, -2), "segment item");
        Check(item->putAndInsertUint16(DCM_SegmentNumber, segment.number), "segment number");
        if (!segment.label.empty())
            Check(item->putAndInsertString(DCM_SegmentLabel, segment.label.c_str()), "label");
        if (segment.lab)
            Check(item->putAndInsertUint16Array(DCM_RecommendedDisplayCIELabValue, segment.lab->data(), 3),
                  "lab");
    }
    // An empty list creates no sequence at all, not an empty one.
    for (const std::string& series : seg.referenced_series) {
        DcmItem* item = nullptr;
        Check(data.findOrCreateSequenceItem(DCM_ReferencedSeriesSequence, item, -2), "series item");
        Check(item->putAndInsertString(DCM_SeriesInstanceUID, series.c_str()), "series uid");
    }
    for (const TestFrame& frame : seg.frames) {
        DcmItem* item = nullptr;
        Check(data.findOrCreateSequenceItem(DCM_PerFrameFunctionalGroupsSequence, item, -2), "frame item");
        DcmItem* identification = nullptr;
        Check(item->findOrCreateSequenceItem(DCM_SegmentIdentificationSequence, identification, 0), "ident");
        Check(identification->putAndInsertUint16(DCM_ReferencedSegmentNumber, frame.segment), "ref segment");
        if (frame.position) {
            DcmItem* plane = nullptr;
            Check(item->findOrCreateSequenceItem(DCM_PlanePositionSequence, plane, 0), "plane");
            // The backslash separates the values of a multi-valued string element. std::to_string
            // keeps six decimals, so finer positions would not come back unchanged.
            const std::string text = std::to_string((*frame.position)[0]) + "\\" +
                                     std::to_string((*frame.position)[1]) + "\\" +
                                     std::to_string((*frame.position)[2]);
            Check(plane->putAndInsertOFStringArray(DCM_ImagePositionPatient, text.c_str()), "position");
        }
        if (!frame.source_uid.empty()) {
            DcmItem* derivation = nullptr;
            // The source UID sits two levels down: a derivation item holds a source image item,
            // which holds the reference.
            Check(item->findOrCreateSequenceItem(DCM_DerivationImageSequence, derivation, 0), "derivation");
            DcmItem* source = nullptr;
            Check(derivation->findOrCreateSequenceItem(DCM_SourceImageSequence, source, 0), "source");
            Check(source->putAndInsertString(DCM_ReferencedSOPInstanceUID, frame.source_uid.c_str()),
                  "source uid");
        }
    }
    std::vector<uint8_t> pixels;
    if (seg.fractional) {
        // Fractional frames take one byte a pixel and are simply joined; only binary ones are
        // packed.
        for (const TestFrame& frame : seg.frames)
            pixels.insert(pixels.end(), frame.pixels.begin(), frame.pixels.end());
    } else {
        pixels = PackBits(seg.frames);
    }
    // The sizes are unsigned, so cutting more than there is would wrap round to a huge length; the
    // comparison turns that case into 0.
    pixels.resize(pixels.size() > static_cast<size_t>(seg.drop_pixel_bytes)
                      ? pixels.size() - static_cast<size_t>(seg.drop_pixel_bytes)
                      : 0);
    // DICOM values have even length. The pad byte is added after the cut, so dropping an odd
    // number of bytes can shorten the stored data by one less or one more than asked.
    if (pixels.size() % 2) pixels.push_back(0);
    Check(
        data.putAndInsertUint8Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size())),
        "pixels");
    Check(file.saveFile(path.c_str(), EXS_LittleEndianExplicit), "save");
}

}  // namespace qv::test

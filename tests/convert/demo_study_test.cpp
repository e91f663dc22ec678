// The sample study writer: file names, folder safety and the files' framing.
#include "demo/demo_study.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>

#include "test_support.h"

namespace qv {
namespace {

// Passed in every study written here, so WritesSeriesAndVolume can check that the series UID
// starts with it.
constexpr const char* kDemoUidRoot = "1.2.3.";

TEST(DemoStudy, FileNamesAreAShuffleOfOneToN) {
    // Slice counts with and without a factor 7 (the step must stay prime to the count).
    for (int32_t slices : {1, 2, 6, 7, 14, 24, 49, 200}) {
        // A set drops repeated names, so a size equal to the slice count shows that no two slice
        // numbers share a file name.
        std::set<std::string> names;
        for (int32_t n = 1; n <= slices; ++n) names.insert(DemoFileName(n, slices));
        EXPECT_EQ(names.size(), static_cast<size_t>(slices)) << slices;
        EXPECT_EQ(*names.begin(), "IM0001.dcm") << slices;
        // With a single slice IM0001.dcm is the only possible name for slice 1, so the shuffle is
        // checked from three slices on.
        if (slices > 2) {
            EXPECT_NE(DemoFileName(1, slices), "IM0001.dcm") << slices;
        }
    }
}

TEST(DemoStudy, WritesSeriesAndVolume) {
    test::TempDir dir;
    DemoStudyOptions options;
    options.size = 32;
    options.slices = 7;
    options.uid_root = kDemoUidRoot;
    const DemoStudy study = WriteDemoStudy(dir.Path() / "a" / "b", options);
    ASSERT_EQ(study.dicom_files.size(), 7u);
    for (const auto& file : study.dicom_files) {
        const std::vector<uint8_t> bytes = test::ReadBytes(file);
        // Stops before the offset arithmetic below: a shorter file would make the unsigned
        // subtraction wrap. The 132 is the 128-byte preamble plus "DICM".
        ASSERT_GT(bytes.size(), 132 + 32u * 32u * 2u);
        EXPECT_EQ(std::memcmp(&bytes[128], "DICM", 4), 0);
        // Pixel data closes the file: (7FE0,0010) OW, 2048 bytes.
        const size_t header = bytes.size() - 32 * 32 * 2 - 12;
        // An explicit VR header of 12 bytes: tag, VR, two reserved bytes and a little-endian
        // length, where 00 08 00 00 is 0x0800 = 2048.
        const uint8_t tag[] = {0xE0, 0x7F, 0x10, 0x00, 'O', 'W', 0, 0, 0x00, 0x08, 0, 0};
        EXPECT_EQ(std::memcmp(&bytes[header], tag, sizeof tag), 0) << file;
    }
    // 352 is the 348-byte NIfTI-1 header plus its 4 extension bytes; 32 x 32 x 7 voxels of 4 bytes
    // add 28672.
    EXPECT_EQ(std::filesystem::file_size(study.nifti_file), 352u + 4u * 32 * 32 * 7);
    EXPECT_EQ(study.study_uid.size(), 64u);
    EXPECT_EQ(study.series_uid.rfind(kDemoUidRoot, 0), 0u);
}

TEST(DemoStudy, ReplacesItsOwnFilesButRefusesOthers) {
    test::TempDir dir;
    DemoStudyOptions options;
    options.size = 16;
    options.slices = 3;
    options.uid_root = kDemoUidRoot;
    const DemoStudy first = WriteDemoStudy(dir.Path(), options);
    const DemoStudy second = WriteDemoStudy(dir.Path(), options);  // an earlier demo is replaced
    EXPECT_NE(first.series_uid, second.series_uid);

    test::WriteBytes(dir / "dicom" / "other.dcm", {1, 2, 3});
    // Read before the refused call, so equal bytes afterwards show that the refusal came before
    // the demo's first file was touched.
    const auto before = test::ReadBytes(second.dicom_files[0]);
    EXPECT_THROW(WriteDemoStudy(dir.Path(), options), std::runtime_error);
    EXPECT_EQ(test::ReadBytes(second.dicom_files[0]), before);
    EXPECT_EQ(test::ReadBytes(dir / "dicom" / "other.dcm"), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(DemoStudy, RefusesSizesOutOfRange) {
    test::TempDir dir;
    for (auto [size, slices] : {std::pair{8, 24}, std::pair{256, 0}, std::pair{4096, 2}}) {
        DemoStudyOptions options;
        options.size = size;
        options.slices = slices;
        options.uid_root = kDemoUidRoot;
        EXPECT_THROW(WriteDemoStudy(dir.Path() / "x", options), std::invalid_argument)
            << size << " " << slices;
        // The options must be checked before the folder is made, or a refused call would leave an
        // empty one behind.
        EXPECT_FALSE(std::filesystem::exists(dir.Path() / "x"));
    }
}

}  // namespace
}  // namespace qv

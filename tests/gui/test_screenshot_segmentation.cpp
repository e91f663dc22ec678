// `quorvane gui --seg`: the window draws a segmentation of the series given
// with --dicom over the DICOM view, and refuses one of another series.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>

#include "demo/demo_study.h"
#include "dicom/dicom.h"
#include "seg_file_writer.h"
#include "test_support.h"

namespace qv::test {
namespace {

constexpr int kSize = 32;  // 16 view pixels a voxel
// The right one of the two views, which shows the DICOM series.
constexpr int kViewLeft = 522, kViewTop = 35;

// Writes a small demo study and prepares a segmentation that matches its middle slice. The
// segmentation stays in memory, so a test can alter it before writing it to a file and calling
// Run. Each test gets a fixture of its own, and such a change does not reach the others.
class SegmentationScreenshot : public ::testing::Test {
protected:
    void SetUp() override {
        DemoStudyOptions options;
        options.size = kSize;
        options.slices = 5;
        options.uid_root = "1.2.3.";
        // The study comes first, because the segmentation below needs its series UID and the UID
        // of one of its files.
        study = WriteDemoStudy(folder.Path() / "demo", options);
        // The window shows the middle slice: the file of Instance Number 3.
        TDicom middle;
        // Index 2 counts from 0 and is the third of the five files.
        middle.GetFileInfo(study.dicom_files[2].string());
        // DICOM pads a UID of odd length with a zero byte. The padding is cut off so that the
        // segmentation names the instance by its bare UID.
        std::string uid = middle.SOPInstanceUID;
        while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' ')) uid.pop_back();
        seg.rows = seg.columns = kSize;
        seg.referenced_series = {study.series_uid};
        seg.segments = {{1, "Organ", std::array<uint16_t, 3>{34891, 53480, 50167}}};
        // One byte a pixel, row after row: row 4, column 2 lies at 4 * 32 + 2 = 130. The rectangle
        // covers rows 4 to 9 and columns 2 to 11. It is wider than high and off the centre, so a
        // flipped or transposed overlay would miss it.
        std::vector<uint8_t> pixels(kSize * kSize, 0);
        for (int r = 4; r < 10; ++r)
            for (int c = 2; c < 12; ++c) pixels[static_cast<size_t>(r) * kSize + c] = 1;
        seg.frames = {{1, std::nullopt, uid, pixels}};
    }
    int Run(const std::filesystem::path& shot, const std::filesystem::path& seg_file, std::string* output) {
        return RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen '" +
                              std::string(QUORVANE_BINARY) + "' gui --wl 40 --ww 400 --screenshot '" +
                              shot.string() + "' --dicom '" + study.dicom_folder.string() + "' --seg '" +
                              seg_file.string() + "' 2>&1",
                          output);
    }

    TempDir folder;
    DemoStudy study;
    TestSegmentation seg;
};

TEST_F(SegmentationScreenshot, TheSegmentIsDrawnInItsColourWhereItLies) {
    const auto seg_file = folder / "seg.dcm";
    WriteTestSegmentation(seg_file, seg);
    const auto shot = folder / "seg.png";
    std::string output;
    ASSERT_EQ(Run(shot, seg_file, &output), 0) << output;
    const QImage image(QString::fromStdString(shot.string()));
    ASSERT_EQ(image.size(), QSize(1042, 755));
    for (int r = 0; r < kSize; ++r) {
        for (int c = 0; c < kSize; ++c) {
            // One sample a voxel, 3 pixels in and 8 down: row 4, column 2 is read at x = 522 + 32
            // + 3 = 557, y = 35 + 64 + 8 = 107. The 3 keeps clear of the centre line, which is the
            // first pixel column of voxel column 16.
            const QRgb pixel = image.pixel(kViewLeft + c * 16 + 3, kViewTop + r * 16 + 8);
            const bool covered = r >= 4 && r < 10 && c >= 2 && c < 12;
            const bool grey = qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel);
            // Works both ways: colour must appear inside the rectangle and must not appear outside
            // it.
            EXPECT_EQ(!grey, covered) << r << "," << c;
            if (covered) {
                // The overlay has to be clearly red, not merely different from grey.
                EXPECT_GT(qRed(pixel), qGreen(pixel) + 100) << r << "," << c;
            }
        }
    }
}

TEST_F(SegmentationScreenshot, OneOfAnotherSeriesIsRefusedWithoutAPicture) {
    // Only the series reference changes. The frame still names an instance of the study, so a
    // match by instance alone would not lead to the refusal expected here.
    seg.referenced_series = {"1.2.3.999"};
    const auto seg_file = folder / "other.dcm";
    WriteTestSegmentation(seg_file, seg);
    const auto shot = folder / "never.png";
    std::string output;
    EXPECT_EQ(Run(shot, seg_file, &output), 1) << output;
    EXPECT_NE(output.find("the segmentation references series 1.2.3.999, not this series"), std::string::npos)
        << output;
    EXPECT_FALSE(std::filesystem::exists(shot));
}

}  // namespace
}  // namespace qv::test

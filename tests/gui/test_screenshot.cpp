// `quorvane gui --screenshot`: the program draws its window without a display
// and saves the client area.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>

#include "test_support.h"

namespace qv::test {
namespace {

// Runs the program with no display and no platform chosen, so that it has to
// pick the offscreen one itself.
int RunWithoutDisplay(const std::string& arguments, std::string* output = nullptr) {
    // The arguments go to the shell as they are, so callers must put paths in single quotes
    // themselves. Standard error is joined to standard output, which lets the tests find messages
    // from either in one string.
    return RunCommand("env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY '" +
                          std::string(QUORVANE_BINARY) + "' " + arguments + " 2>&1",
                      output);
}

// Pure blue fails this, so callers must leave out the centre line first.
bool IsGrey(QRgb pixel) {
    return qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel);
}

TEST(ScreenshotTest, StartStateShowsUniformViewsWithTheirBlueCentreLines) {
    // The zero volume is black in the default window; a level of -10 typed in
    // puts 0 at (0 + 30) / 40 * 256 = 192.
    const struct {
        // The third case moves the width as well: level -20 and width 80 put the lower edge at -20
        // - 40 = -60, and 0 comes to 60 / 80 * 256 = 192 again. A width that was ignored would
        // give another grey.
        const char* options;
        int grey;
    } cases[] = {{"", 0}, {" --wl -10", 192}, {" --ww 80 --wl -20", 192}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        // A new folder for each case, so the picture read below can only come from this run.
        TempDir folder;
        const auto shot = folder / "start.png";
        std::string output;
        ASSERT_EQ(RunWithoutDisplay("gui --screenshot '" + shot.string() + "'" + c.options, &output), 0)
            << output;
        const QImage image(QString::fromStdString(shot.string()));
        // A file that could not be loaded gives an image of size 0 x 0, so this also stops the
        // test before pixels are read. The fixed coordinates below hold for this window size only.
        ASSERT_EQ(image.size(), QSize(1042, 755));
        // The views begin at x = 6 and x = 522 and are 512 wide, so their middle columns are 6 +
        // 256 = 262 and 522 + 256 = 778. Rows 35 to 546 are the 512 rows of a view; the pixels
        // just above and below must not belong to the line.
        for (const int line_x : {262, 778}) {
            SCOPED_TRACE(line_x);
            for (int y = 35; y <= 546; ++y) ASSERT_EQ(image.pixel(line_x, y), qRgb(0, 0, 255)) << y;
            EXPECT_NE(image.pixel(line_x, 34), qRgb(0, 0, 255));
            EXPECT_NE(image.pixel(line_x, 547), qRgb(0, 0, 255));
        }
        for (const int left : {6, 522}) {
            for (int y = 35; y < 35 + 512; ++y) {
                for (int x = left; x < left + 512; ++x) {
                    if (x == left + 256) continue;
                    // An ASSERT, so the first wrong pixel ends the test instead of up to 262,144
                    // reports for one view.
                    ASSERT_EQ(image.pixel(x, y), qRgb(c.grey, c.grey, c.grey)) << x << "," << y;
                }
            }
        }
    }
}

TEST(ScreenshotTest, DemoStudyShowsAGreyPictureInEachView) {
    TempDir folder;
    std::string output;
    if (RunWithoutDisplay("demo '" + (folder / "demo").string() + "'", &output) != 0)
        GTEST_SKIP() << "no demo study in this build: " << output;
    std::string niftis, dicoms;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder / "demo")) {
        // The order in which the directory is walked is unspecified, so the files may reach the
        // program in any order.
        const auto path = entry.path();
        // The series and its processed volume (not the label map and its segmentation).
        if (path.string().find("New_DICOM") != std::string::npos || path.parent_path().filename() == "SEG")
            continue;
        if (path.filename() == "processed.nii") niftis = " --nifti '" + path.string() + "'";
        if (path.extension() == ".dcm") dicoms += " '" + path.string() + "'";
    }
    // An empty list would leave "--dicom" without a value, and the run below would fail for a
    // reason that has nothing to do with drawing.
    ASSERT_FALSE(niftis.empty());
    ASSERT_FALSE(dicoms.empty());
    const auto shot = folder / "demo.png";
    // "--dicom" stands last because it takes all the file names that follow it.
    ASSERT_EQ(RunWithoutDisplay(
                  "gui --wl 40 --ww 400 --screenshot '" + shot.string() + "'" + niftis + " --dicom" + dicoms,
                  &output),
              0)
        << output;
    const QImage image(QString::fromStdString(shot.string()));
    ASSERT_EQ(image.size(), QSize(1042, 755));
    for (const int left : {6, 522}) {
        SCOPED_TRACE(left);
        int lit = 0;
        for (int y = 35; y < 35 + 512; ++y) {
            for (int x = left; x < left + 512; ++x) {
                if (x == left + 256) {
                    ASSERT_EQ(image.pixel(x, y), qRgb(0, 0, 255));
                    continue;
                }
                ASSERT_TRUE(IsGrey(image.pixel(x, y))) << x << "," << y;
                // The pixel is known to be grey here, so the red channel alone tells whether it is
                // lit; the comparison adds 1 or 0.
                lit += qRed(image.pixel(x, y)) > 0;
            }
        }
        // The bound is 13,107 pixels, a twentieth of the view, low enough to allow for the dark
        // background around a head.
        EXPECT_GT(lit, 512 * 512 / 20);  // a picture, not a black view
    }

    // A folder stands for the files in it: the same picture.
    const auto folder_shot = folder / "demo-folder.png";
    ASSERT_EQ(RunWithoutDisplay("gui --wl 40 --ww 400 --screenshot '" + folder_shot.string() + "'" + niftis +
                                    " --dicom '" + (folder / "demo" / "dicom").string() + "'",
                                &output),
              0)
        << output;
    // Compares the whole window, the parts around the views included.
    EXPECT_EQ(QImage(QString::fromStdString(folder_shot.string())), image);
}

TEST(ScreenshotTest, FailuresWriteNoPictureAndSaySo) {
    TempDir folder;
    const auto shot = folder / "never.png";
    // The exit status tells two kinds of failure apart: 2 for a command line that is refused, 1
    // for one that is accepted but whose work then fails, be it in reading, painting or saving.
    const struct {
        std::string arguments;
        int status;
    } cases[] = {
        {"gui --screenshot '" + shot.string() + "' --slice 0", 2},
        {"gui --screenshot '" + shot.string() + "' --bogus", 2},
        {"gui --screenshot '" + shot.string() + "' --wl 4x", 1},  // the paint cannot read it
        {"gui --screenshot '" + shot.string() + "' --nifti '" + (folder / "missing.nii").string() + "'", 1},
        {"gui --screenshot '" + (folder / "no" / "such" / "folder.png").string() + "'", 1},
    };
    for (const auto& c : cases) {
        std::string output;
        EXPECT_EQ(RunWithoutDisplay(c.arguments, &output), c.status) << c.arguments;
        EXPECT_FALSE(output.empty()) << c.arguments;
        EXPECT_FALSE(std::filesystem::exists(shot)) << c.arguments;
    }
}

}  // namespace
}  // namespace qv::test

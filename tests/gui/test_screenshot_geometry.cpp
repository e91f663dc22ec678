// The window with a NIfTI volume stored in another axis order than its series
// (PIR: sagittal slices, rows from the back, columns downwards): placed by
// geometry, the left view shows the same anatomy the same way up as the right.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace qv::test {
namespace {

int RunQuiet(const std::string& command, std::string* output) {
    return RunCommand(command + " 2>&1", output);
}

// The part of the screenshot that shows one view, without its centre line.
bool SameView(const QImage& image, int left_a, int left_b, int* lit) {
    *lit = 0;
    for (int y = 35; y < 35 + 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            if (x == 256) continue;
            if (image.pixel(left_a + x, y) != image.pixel(left_b + x, y)) return false;
            *lit += qRed(image.pixel(left_a + x, y)) > 0;
        }
    }
    return true;
}

TEST(ScreenshotGeometry, AVolumeInPirOrderIsShownLikeItsSeries) {
    std::string output;
    if (RunQuiet("command -v dcm2niix", &output) != 0) GTEST_SKIP() << "dcm2niix is not installed";
    TempDir folder;
    const auto demo = folder / "demo";
    ASSERT_EQ(
        RunQuiet("env -u QT_QPA_PLATFORM '" + std::string(QUORVANE_BINARY) + "' demo '" + demo.string() + "'",
                 &output),
        0)
        << output;
    // The series itself through dcm2niix, resaved by nibabel in PIR order (float, lossless).
    const std::string script =
        "import sys, nibabel as nib, numpy as np\n"
        "r = nib.load(sys.argv[1])\n"
        "t = nib.orientations.ornt_transform(nib.io_orientation(r.affine), "
        "nib.orientations.axcodes2ornt('PIR'))\n"
        "o = r.as_reoriented(t)\n"
        "out = nib.Nifti1Image(o.get_fdata().astype(np.float32), o.affine)\n"
        "out.set_qform(o.affine, code=1)\n"
        "out.set_sform(o.affine, code=1)\n"
        "nib.save(out, sys.argv[2])\n"
        "assert nib.aff2axcodes(nib.load(sys.argv[2]).affine) == ('P', 'I', 'R')\n";
    WriteBytes(folder / "pir.py", std::vector<uint8_t>(script.begin(), script.end()));
    ASSERT_EQ(RunQuiet("dcm2niix -d 0 -z n -b n -f series -o '" + folder.Path().string() + "' '" +
                           (demo / "dicom").string() + "'",
                       &output),
              0)
        << output;
    ASSERT_EQ(RunQuiet("/usr/bin/python3 '" + (folder / "pir.py").string() + "' '" +
                           (folder / "series.nii").string() + "' '" + (folder / "pir.nii").string() + "'",
                       &output),
              0)
        << output;

    const auto shot = folder / "pir.png";
    const std::string common = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                               std::string(QUORVANE_BINARY) + "' gui --wl 40 --ww 400 --nifti '" +
                               (folder / "pir.nii").string() + "' --dicom '" + (demo / "dicom").string() +
                               "'";
    output.clear();
    ASSERT_EQ(RunQuiet(common + " --screenshot '" + shot.string() + "'", &output), 0) << output;
    const QImage image(QString::fromStdString(shot.string()));
    ASSERT_EQ(image.size(), QSize(1042, 755));
    int lit = 0;
    EXPECT_TRUE(SameView(image, 6, 522, &lit));
    EXPECT_GT(lit, 512 * 512 / 20);  // a picture, not two black views

    // Another slice (the views are coupled): the same picture on both sides again.
    const auto other = folder / "other.png";
    output.clear();
    ASSERT_EQ(RunQuiet(common + " --screenshot '" + other.string() + "' --slice 3", &output), 0) << output;
    const QImage other_image(QString::fromStdString(other.string()));
    EXPECT_TRUE(SameView(other_image, 6, 522, &lit));
    EXPECT_NE(other_image, image);

    // --geometry ignore, the command line's choice: the volume as loaded, its sagittal slices beside the
    // axial series.
    const auto ignored = folder / "ignored.png";
    output.clear();
    ASSERT_EQ(RunQuiet(common + " --geometry ignore --screenshot '" + ignored.string() + "'", &output), 0)
        << output;
    EXPECT_FALSE(SameView(QImage(QString::fromStdString(ignored.string())), 6, 522, &lit));
}

}  // namespace
}  // namespace qv::test

// The window with a compressed series: "Open DICOM" shows it as the
// uncompressed series it stands for, and "Save DICOM" writes that series
// uncompressed, sample for sample the original's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/form_main.h"
#include "codec/toolkit_codecs.h"
#include "dicom/dicom.h"
#include "dicom/file_bytes.h"
#include "series/file_layout.h"
#include "test_support.h"

namespace qv {
namespace compressed_window_test {

namespace fs = std::filesystem;

// The window's DICOM volume after opening the one file.
std::vector<float> OpenedVolume(TFormMain& form, const fs::path& file) {
    form.OpenDialogDICOM.Choose({file.string()});
    form.ButtonOpenDICOMClick(&form);
    std::vector<float> values;
    for (int r = 0; r < form.MatrixY_D; ++r)
        for (int c = 0; c < form.MatrixX_D; ++c) values.push_back(form.Volume_D.At(0, r, c));
    return values;
}

std::vector<int32_t> Samples(const fs::path& file) {
    TDicom record;
    record.GetFileInfo(file.string());
    std::vector<int32_t> samples(static_cast<size_t>(record.Rows) * static_cast<size_t>(record.Columns));
    record.GetData(samples.data(), samples.size(), false);
    return samples;
}

TEST(CompressedWindow, ShowsAndSavesACompressedSeriesAsItsUncompressedOne) {
    const fs::path pydicom = test::PydicomTestFiles();
    if (pydicom.empty()) GTEST_SKIP() << "pydicom's test files are not installed";
    codec::UseToolkitCodecs();  // as the window's program does at start
    for (const char* name :
         {"MR_small_RLE.dcm", "MR_small_jpeg_ls_lossless.dcm", "MR_small_jp2klossless.dcm"}) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        fs::create_directories(dir / "series");
        fs::copy_file(pydicom / name, dir / "series" / "MR.dcm");
        fs::create_directories(dir / "plain");
        fs::copy_file(pydicom / "MR_small.dcm", dir / "plain" / "MR.dcm");

        TFormMain compressed, plain;
        const std::vector<float> shown = OpenedVolume(compressed, dir / "series" / "MR.dcm");
        ASSERT_EQ(compressed.MatrixZ_D, 1);
        EXPECT_EQ(shown, OpenedVolume(plain, dir / "plain" / "MR.dcm"));

        compressed.ButtonSaveDICOMClick(&compressed);
        const fs::path written = dir / "series" / "New_DICOM" / "MR.dcm";
        ASSERT_TRUE(fs::exists(written));
        dicom::FileBytes file(written.string());
        EXPECT_EQ(convert::ReadFileMeta(file).transfer_syntax, "1.2.840.10008.1.2.1");
        EXPECT_EQ(Samples(written), Samples(dir / "plain" / "MR.dcm"));
    }
}

}  // namespace compressed_window_test
}  // namespace qv

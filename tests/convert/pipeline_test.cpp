// The conversion steps shared by the window and the command line: both write
// the same series from the same inputs; the save builds each new file from
// what the import kept of its template, and refuses a template that is no
// longer the file imported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/form_main.h"
#include "demo/demo_study.h"
#include "dicom/dicom.h"
#include "pipeline/series_pipeline.h"
#include "series/file_layout.h"
#include "slice_fixture.h"
#include "test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::Ramp;
using test::SliceFixture;
using test::TempDir;

using test::kUidRoot;

// The file's bytes with the values of its three UIDs (Series and SOP Instance
// UID, the file meta group's copy) zeroed: what two runs must share.
std::vector<uint8_t> WithoutUids(const fs::path& path) {
    // The positions parsed into `record` index into `bytes`, so both must come from the same,
    // unchanged file.
    std::vector<uint8_t> bytes = test::ReadBytes(path);
    TDicom record;
    record.GetFileInfo(path.string());
    // An offset of zero or less blanks nothing, and the check against the size keeps a length that
    // runs past the end from writing outside the buffer.
    auto blank = [&bytes](int64_t offset, size_t length) {
        for (size_t i = 0; i < length && offset > 0 && size_t(offset) + i < bytes.size(); ++i)
            bytes[size_t(offset) + i] = 0;
    };
    blank(record.SeriesInstanceUIDPos, record.SeriesInstanceUID.size());
    blank(record.SOPInstanceUIDPos, record.SOPInstanceUID.size());
    const convert::ValueSpan meta = convert::ReadFileMeta(bytes).media_storage_sop_instance_uid;
    if (meta.Present()) blank(meta.offset, size_t(convert::TextLength(bytes, meta)));
    return bytes;
}

// Keyed by file name because a directory iterator gives its entries in no set order; comparing two
// maps then checks names as well as bytes.
std::map<std::string, std::vector<uint8_t>> SeriesIn(const fs::path& folder) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = WithoutUids(entry.path());
    return files;
}

TEST(Pipeline, WindowAndCommandWriteTheSameSeries) {
    TempDir study_dir;
    DemoStudyOptions options;
    options.size = 48;
    options.slices = 6;
    options.uid_root = kUidRoot;
    const DemoStudy study = WriteDemoStudy(study_dir / "window", options);
    // Copied before either side runs, so both start from identical inputs and each writes its
    // output under its own folder.
    fs::copy(study_dir / "window", study_dir / "command", fs::copy_options::recursive);

    for (const bool with_nifti : {true, false}) {
        SCOPED_TRACE(with_nifti ? "with a NIfTI volume" : "the templates' own values");
        // Clears the previous pass's output, so that the second pass cannot compare files left by
        // the first. On the first pass the folders do not exist yet, which remove_all accepts.
        for (const char* side : {"window", "command"})
            fs::remove_all(study_dir / side / "dicom" / "New_DICOM");

        // A new form for each pass: the volume opened in the first must not carry over into the
        // one without NIfTI.
        TFormMain form(nullptr, std::string(kUidRoot));
        if (with_nifti) {
            form.OpenDialogNIFTI.Choose({(study_dir / "window" / "processed.nii").string()});
            form.ButtonOpenNIFTY.Click();
        }
        std::vector<std::string> files;
        for (const fs::path& file : study.dicom_files)
            files.push_back((study_dir / "window" / "dicom" / file.filename()).string());
        form.OpenDialogDICOM.Choose(files);
        form.ButtonOpenDICOM.Click();
        form.ButtonSaveDICOMClick(&form);

        std::string command = std::string(QUORVANE_BINARY) + " convert --uid-root " + kUidRoot + " ";
        if (with_nifti) command += "--nifti '" + (study_dir / "command" / "processed.nii").string() + "' ";
        // The single quotes keep a path with spaces as one shell argument. Only standard output is
        // dropped, so error messages still reach the test log.
        command += "'" + (study_dir / "command" / "dicom").string() + "' >/dev/null";
        ASSERT_EQ(test::RunCommand(command), 0) << command;

        const auto window = SeriesIn(study_dir / "window" / "dicom" / "New_DICOM");
        const auto by_command = SeriesIn(study_dir / "command" / "dicom" / "New_DICOM");
        // Without this count, two empty folders would compare equal and the test would pass.
        EXPECT_EQ(window.size(), size_t(options.slices));
        EXPECT_TRUE(window == by_command);
    }
}

// GoogleTest builds a new fixture for each test, but the cases looped over inside one test share
// the same folder and form.
class TemplateCopies : public ::testing::Test {
protected:
    std::string Write(const SliceFixture& f, const std::string& name) {
        const fs::path path = dir / name;
        test::WriteBytes(path, f.Bytes());
        return path.string();
    }
    void Import(const std::vector<std::string>& files) {
        form.OpenDialogDICOM.Choose(files);
        form.ButtonOpenDICOM.Click();
    }
    std::vector<std::string> NotWrittenLines(size_t before) const {
        std::vector<std::string> lines;
        const auto& memo = form.MemoDICOM.Lines();
        for (size_t i = before; i < memo.size(); ++i)
            if (memo[i].rfind("Not written: ", 0) == 0) lines.push_back(memo[i]);
        return lines;
    }

    // Declared ahead of the form, so it is destroyed after it and the folder outlasts the form
    // using it.
    TempDir dir;
    TFormMain form{nullptr, std::string(kUidRoot)};
};

// Each way a template can stop being the file imported, even with the same
// size and its modification time set back.
TEST_F(TemplateCopies, ATemplateChangedBetweenImportAndSaveIsReportedAndNothingIsWritten) {
    const struct {
        const char* name;
        void (*change)(const fs::path& path, const SliceFixture& f);
    } cases[] = {
        {"rewritten in place, its time set back",
         [](const fs::path& path, const SliceFixture& f) {
             // Must be read before the rewrite, which would replace the times to be restored.
             struct stat before {};
             ::stat(path.c_str(), &before);
             SliceFixture other = f;
             other.protocol = "HEAD ROUTINF";  // same length
             test::WriteBytes(path, other.Bytes());
             // Puts back access and modification times to the nanosecond. The inode's change time
             // cannot be set this way and still moves on.
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             ::utimensat(AT_FDCWD, path.c_str(), times, 0);
         }},
        {"replaced by a copy of itself",
         [](const fs::path& path, const SliceFixture& f) {
             // Both files exist until the rename, so the replacement has another inode although
             // its bytes are the same.
             const fs::path other = path.string() + ".new";
             test::WriteBytes(other, f.Bytes());
             fs::rename(other, path);
         }},
        {"touched",
         [](const fs::path& path, const SliceFixture&) {
             fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SliceFixture> fixtures(3);
        std::vector<std::string> files;
        for (int i = 0; i < 3; ++i) {
            fixtures[i].instance_number = std::to_string(i + 1);
            fixtures[i].samples = Ramp(16, static_cast<uint16_t>(10 * i));
            files.push_back(Write(fixtures[i], "IM" + std::to_string(i)));
        }
        Import(files);
        // Only the middle of three templates changes, after the import has read it, so exactly one
        // file should be reported.
        c.change(files[1], fixtures[1]);
        const std::vector<uint8_t> changed = test::ReadBytes(files[1]);

        const size_t before = form.MemoDICOM.Lines().size();
        EXPECT_THROW(form.ButtonSaveDICOMClick(&form), std::runtime_error);
        EXPECT_EQ(NotWrittenLines(before), std::vector<std::string>{"Not written: " + files[1] + " (" +
                                                                    convert::kTemplateChanged + ")"});
        // Not even the two unchanged templates may leave a new file, or the folder for one.
        EXPECT_FALSE(fs::exists(dir / "New_DICOM"));
        // The refused save must also leave the changed template as it found it.
        EXPECT_EQ(test::ReadBytes(files[1]), changed);
        // Opened again, the series saves.
        Import(files);
        EXPECT_NO_THROW(form.ButtonSaveDICOMClick(&form));
        // A default-constructed iterator is the end, so equality would mean an empty folder; false
        // means that something was written.
        EXPECT_EQ(fs::directory_iterator(dir / "New_DICOM") == fs::directory_iterator(), false);
        // The next case reuses the names IM0 to IM2 and expects no output folder after its refused
        // save.
        fs::remove_all(dir / "New_DICOM");
        for (const std::string& file : files) fs::remove(file);
    }
}

// The new file is rebuilt from the kept copy: what follows the samples (pixel
// data longer than Rows x Columns, elements after it) comes back unchanged.
TEST_F(TemplateCopies, BytesAfterTheSamplesComeBackFromTheCopy) {
    SliceFixture f;
    f.samples = Ramp(16, 100);
    std::vector<uint8_t> pixels;
    for (const uint16_t sample : f.samples) {
        // Low byte first: a sample of 300 (0x012C) becomes 0x2C, 0x01.
        pixels.push_back(static_cast<uint8_t>(sample & 0xff));
        pixels.push_back(static_cast<uint8_t>(sample >> 8));
    }
    for (const char extra : std::string("TAIL")) pixels.push_back(static_cast<uint8_t>(extra));
    f.pixel_bytes = pixels;
    const std::string file = Write(f, "IM1");
    Import({file});
    ASSERT_EQ(form.MatrixZ_D, 1);
    form.ButtonSaveDICOMClick(&form);

    const std::vector<uint8_t> in = test::ReadBytes(file);
    const std::vector<uint8_t> out = test::ReadBytes(dir / "New_DICOM" / "IM1.dcm");
    // Has to stop the test on failure, since the ranges below apply offsets found in the input to
    // the output.
    ASSERT_EQ(out.size(), in.size());
    TDicom record;
    record.GetFileInfo(file);
    // 16 samples of 2 bytes take 32 bytes, so the four bytes of "TAIL" start here.
    const size_t samples_end = size_t(record.PixelDataPos) + 32;
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + long(record.PixelDataPos), out.begin() + long(samples_end)),
              std::vector<uint8_t>(in.begin() + long(record.PixelDataPos), in.begin() + long(samples_end)));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + long(samples_end), out.end()),
              std::vector<uint8_t>(in.begin() + long(samples_end), in.end()));
}

}  // namespace
}  // namespace qv

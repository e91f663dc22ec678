// "Save DICOM" waits for the disk before it says "Wrote": a flush that fails
// is a failed save that writes no such line, and NoSync (--no-sync) writes the
// same files without waiting.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/form_main.h"
#include "output/flush_to_disk.h"
#include "slice_fixture.h"
#include "test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::SliceFixture;
using test::TempDir;

int flushes = 0;
int flush_error = 0;
int CountFlush(int) {
    ++flushes;
    return flush_error;
}

class SaveFlush : public ::testing::Test {
protected:
    SaveFlush() {
        flushes = flush_error = 0;
        convert::output_detail::SetFlushHookForTesting(CountFlush);
        std::vector<std::string> files;
        for (int i = 0; i < 2; ++i) {
            SliceFixture f;
            f.instance_number = std::to_string(i + 1);
            files.push_back((dir / ("IM" + std::to_string(i))).string());
            test::WriteBytes(files.back(), f.Bytes());
        }
        form.OpenDialogDICOM.Choose(files);
        form.ButtonOpenDICOM.Click();
    }
    ~SaveFlush() override { convert::output_detail::SetFlushHookForTesting(nullptr); }

    bool Wrote() const {
        for (const std::string& line : form.MemoDICOM.Lines())
            if (line.rfind("Wrote ", 0) == 0) return true;
        return false;
    }

    TempDir dir;
    TFormMain form{nullptr, std::string("1.2.826.0.1.3680043.10.99.")};
};

TEST_F(SaveFlush, AFlushThatFailsSaysWhyAndNothingIsReportedWritten) {
    flush_error = EIO;
    try {
        form.ButtonSaveDICOMClick(&form);
        ADD_FAILURE() << "the save reported success";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot write " + (dir / "New_DICOM").string() +
                      ": Input/output error; the folders keep what they held before");
    }
    EXPECT_FALSE(Wrote());
    EXPECT_FALSE(fs::exists(dir / "New_DICOM"));  // made by this save, gone with it
}

TEST_F(SaveFlush, EverySaveWaitsForTheDiskUnlessToldNot) {
    for (const bool no_sync : {false, true}) {
        SCOPED_TRACE(no_sync ? "no sync" : "sync");
        flushes = 0;
        form.NoSync = no_sync;
        form.ButtonSaveDICOMClick(&form);
        EXPECT_TRUE(Wrote());
        EXPECT_EQ(flushes, no_sync ? 0 : 2);  // the files, then the folder
        EXPECT_TRUE(fs::exists(dir / "New_DICOM/IM0.dcm"));
        EXPECT_TRUE(fs::exists(dir / "New_DICOM/IM1.dcm"));
    }
}

}  // namespace
}  // namespace qv

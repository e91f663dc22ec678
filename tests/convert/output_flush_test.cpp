// A save is on disk before it says so: the staged files are flushed before
// the journal names them and before any takes its place, the folder once all
// have, and a flush that fails is a failed save. --no-sync flushes nothing.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "output/flush_to_disk.h"
#include "output/output_file.h"
#include "test_support.h"

namespace qv::convert {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Listing = test::FolderListing;

// The replaced files are unlinked while the folder is flushed: a file that
// goes while it is listed is left out.
Listing Contents(const fs::path& folder) {
    Listing contents;
    for (const auto& entry : fs::directory_iterator(folder)) {
        try {
            std::vector<uint8_t> bytes = test::ReadBytes(entry.path());
            if (fs::exists(entry.path())) contents[entry.path().filename().string()] = std::move(bytes);
        } catch (const std::exception&) {
            if (fs::exists(entry.path())) throw;
        }
    }
    return contents;
}

// What each flush saw of the folder, and the error the next flushes give.
fs::path watched;
std::vector<Listing> seen_at_flush;
std::vector<int> flush_errors;  // one per flush, in order; 0 past the end
int RecordFlush(int) {
    seen_at_flush.push_back(Contents(watched));
    const size_t call = seen_at_flush.size() - 1;
    return call < flush_errors.size() ? flush_errors[call] : 0;
}

// A folder holding an old series of two files, and a batch staging a new one of three.
class OutputFlush : public ::testing::Test {
protected:
    OutputFlush() {
        fs::create_directories(dir / "New_DICOM");
        watched = dir / "New_DICOM";
        seen_at_flush.clear();
        flush_errors.clear();
        before = {{"IM1.dcm", test::Bytes("old 1")}, {"IM2.dcm", test::Bytes("old 2")}};
        for (const auto& [name, bytes] : before) test::WriteBytes(dir / "New_DICOM" / name, bytes);
        for (const char* name : {"IM1.dcm", "IM2.dcm", "IM3.dcm"}) {
            paths.push_back((dir / "New_DICOM" / name).string());
            after[name] = test::Bytes(std::string("new ") + name);
        }
        output_detail::SetFlushHookForTesting(RecordFlush);
    }
    ~OutputFlush() override { output_detail::SetFlushHookForTesting(nullptr); }

    void StageAll(OutputBatch& batch) {
        batch.Open(paths);
        for (size_t i = 0; i < paths.size(); ++i)
            ASSERT_EQ(batch.Stage(paths[i], after.at(fs::path(paths[i]).filename().string()), 0644), "");
    }
    // The listing without the temporaries (whose names are drawn per run).
    static Listing Named(const Listing& listing) {
        Listing named;
        for (const auto& [name, bytes] : listing)
            if (!IsTemporaryName(name)) named[name] = bytes;
        return named;
    }

    TempDir dir;
    std::vector<std::string> paths;
    Listing before, after;
};

TEST_F(OutputFlush, TheFilesAreFlushedBeforeTheJournalAndTheFolderOnceTheyAreInPlace) {
    OutputBatch batch;
    StageAll(batch);
    batch.Commit();
    EXPECT_EQ(Contents(dir / "New_DICOM"), after);
    ASSERT_EQ(seen_at_flush.size(), 2u);
    // First the staged files, whole, beside the old series; no journal names them yet.
    EXPECT_EQ(Named(seen_at_flush[0]), before);
    EXPECT_EQ(seen_at_flush[0].size(), before.size() + paths.size());
    for (const auto& [name, bytes] : seen_at_flush[0]) {
        if (IsTemporaryName(name)) {
            EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), test::Bytes("new ")) << name;
        }
    }
    // Then the folder, with every new file in its place and the journal gone.
    EXPECT_EQ(Named(seen_at_flush[1]), after);
}

TEST_F(OutputFlush, AFlushThatFailsIsAFailedSaveThatSaysWhy) {
    const struct {
        const char* name;
        std::vector<int> errors;
        std::string message_end;
        bool new_series_stands;
    } cases[] = {
        {"the files", {EIO}, "; the folders keep what they held before", false},
        {"the folder", {0, EIO}, "; the new files are in place but may not all be on disk", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [name, bytes] : before) test::WriteBytes(dir / "New_DICOM" / name, bytes);
        fs::remove(dir / "New_DICOM/IM3.dcm");
        seen_at_flush.clear();
        flush_errors = c.errors;
        OutputBatch batch;
        StageAll(batch);
        try {
            batch.Commit();
            ADD_FAILURE() << "the commit reported success";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), "cannot write " + (dir / "New_DICOM").string() + ": Input/output error" +
                                        c.message_end);
        }
        // Either way no temporary and no journal is left behind.
        EXPECT_EQ(Contents(dir / "New_DICOM"), c.new_series_stands ? after : before);
    }
}

TEST_F(OutputFlush, WithoutFlushNothingWaitsForTheDiskAndTheFilesAreTheSame) {
    OutputBatch batch;
    batch.SetFlushToDisk(false);
    StageAll(batch);
    batch.Commit();
    EXPECT_TRUE(seen_at_flush.empty());
    EXPECT_EQ(Contents(dir / "New_DICOM"), after);
}

TEST_F(OutputFlush, OneFileSystemIsFlushedOnceForAllItsFolders) {
    std::vector<std::string> spread;
    for (const char* folder : {"a", "b", "c"}) {
        fs::create_directories(dir / folder);
        spread.push_back((dir / folder / "New_DICOM/IM1.dcm").string());
    }
    OutputBatch batch;
    batch.Open(spread);
    for (const std::string& path : spread) ASSERT_EQ(batch.Stage(path, test::Bytes("new"), 0644), "");
    watched = dir / "a/New_DICOM";
    batch.Commit();
    EXPECT_EQ(seen_at_flush.size(), 1u + spread.size());  // the file system, then each folder
    for (const std::string& path : spread) EXPECT_EQ(test::ReadBytes(path), test::Bytes("new"));
}

}  // namespace
}  // namespace qv::convert

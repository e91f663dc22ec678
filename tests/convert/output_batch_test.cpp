// Putting a series in place as a whole: staged files stay out of sight until
// the commit, a commit that fails half-way takes back what it did, and an
// interrupt removes every temporary file and every folder the run made.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "output/output_file.h"
#include "test_support.h"

namespace qv::convert {
namespace {

namespace fs = std::filesystem;
using test::FolderContents;
using test::FolderListing;
using test::TempDir;

TEST(OutputBatch, StagedFilesAppearOnlyAtTheCommitAndReplaceTheOldOnes) {
    const TempDir dir;
    fs::create_directories(dir / "New_DICOM");
    test::WriteBytes(dir / "New_DICOM/IM1.dcm", test::Bytes("old 1"));
    const std::string one = (dir / "New_DICOM/IM1.dcm").string(), two = (dir / "New_DICOM/IM2.dcm").string();
    OutputBatch batch;
    batch.Open({one, two});
    // Stage reports failure as returned text and success as an empty string, so the comparison
    // with "" also prints the reason when it fails.
    ASSERT_EQ(batch.Stage(one, test::Bytes("new 1"), 0644), "");
    ASSERT_EQ(batch.Stage(two, test::Bytes("new 2"), 0644), "");
    const auto staged = FolderContents(dir / "New_DICOM");
    EXPECT_EQ(staged.size(), 3u);  // the old file and two temporaries
    EXPECT_EQ(staged.at("IM1.dcm"), test::Bytes("old 1"));
    batch.Commit();
    // Comparing the complete listing also shows that no temporary and no journal outlives the
    // commit.
    EXPECT_EQ(FolderContents(dir / "New_DICOM"),
              (FolderListing{{"IM1.dcm", test::Bytes("new 1")}, {"IM2.dcm", test::Bytes("new 2")}}));
}

// The failed commit has two kinds of change to take back: IM1.dcm and IM3.dcm must hold their old
// bytes, while IM2.dcm, which had no file, must be absent again.
TEST(OutputBatch, ACommitThatFailsHalfWayPutsTheOldFilesBack) {
    const TempDir dir;
    fs::create_directories(dir / "New_DICOM");
    const std::map<std::string, std::vector<uint8_t>> before = {{"IM1.dcm", test::Bytes("old 1")},
                                                                {"IM3.dcm", test::Bytes("old 3")}};
    for (const auto& [name, bytes] : before) test::WriteBytes(dir / "New_DICOM" / name, bytes);
    std::vector<std::string> paths;
    for (const char* name : {"IM1.dcm", "IM2.dcm", "IM3.dcm"})
        paths.push_back((dir / "New_DICOM" / name).string());
    OutputBatch batch;
    batch.Open(paths);
    // The path goes into the bytes so that each temporary can be told apart by content; its name
    // says nothing about the target it is meant for.
    for (const std::string& path : paths) ASSERT_EQ(batch.Stage(path, test::Bytes("new " + path), 0644), "");
    // The last temporary vanishes before the commit reaches it.
    std::string last_temporary;
    for (const auto& entry : fs::directory_iterator(dir / "New_DICOM")) {
        const std::string name = entry.path().filename().string();
        if (IsTemporaryName(name) && test::ReadBytes(entry.path()) == test::Bytes("new " + paths[2]))
            last_temporary = name;
    }
    // With an empty name the path removed below would be the folder itself, so the test stops here
    // when the temporary was not found.
    ASSERT_FALSE(last_temporary.empty());
    fs::remove(dir / "New_DICOM" / last_temporary);
    EXPECT_THROW(batch.Commit(), std::runtime_error);
    EXPECT_EQ(FolderContents(dir / "New_DICOM"), before);
}

TEST(OutputBatch, AnInterruptRemovesTheTemporariesAndTheFoldersTheRunMade) {
    const TempDir dir;
    fs::create_directories(dir / "old/New_DICOM");
    test::WriteBytes(dir / "old/New_DICOM/IM1.dcm", test::Bytes("old"));
    // Only the parent is made here. Open has to create new/New_DICOM, which makes that folder the
    // run's own to remove, unlike old/New_DICOM.
    fs::create_directories(dir / "new");
    const std::string in_old = (dir / "old/New_DICOM/IM1.dcm").string();
    const std::string in_new = (dir / "new/New_DICOM/IM1.dcm").string();
    OutputBatch batch;
    batch.Open({in_old, in_new});
    ASSERT_EQ(batch.Stage(in_old, test::Bytes("new"), 0644), "");
    ASSERT_EQ(batch.Stage(in_new, test::Bytes("new"), 0644), "");
    // The call takes no argument, so it works from what the process has recorded about open
    // batches. The batch is still alive, and its destructor later runs with the temporaries
    // already gone.
    RemovePendingOutput();  // what the interrupt handler does
    EXPECT_EQ(FolderContents(dir / "old/New_DICOM"), (FolderListing{{"IM1.dcm", test::Bytes("old")}}));
    EXPECT_FALSE(fs::exists(dir / "new/New_DICOM"));
}

TEST(OutputBatch, OneFolderUnderTwoNamesIsOpenedOnce) {
    const TempDir dir;
    // New_DICOM does not exist yet, so Open creates it for one spelling and has to recognise it
    // under the other.
    fs::create_directories(dir / "a");
    OutputBatch batch;
    // Two spellings of one folder: a second lock on it must not refuse the run.
    batch.Open({(dir / "a/New_DICOM/IM1.dcm").string(), (dir / "a/../a/New_DICOM/IM2.dcm").string()});
    ASSERT_EQ(batch.Stage((dir / "a/New_DICOM/IM1.dcm").string(), test::Bytes("1"), 0644), "");
    ASSERT_EQ(batch.Stage((dir / "a/../a/New_DICOM/IM2.dcm").string(), test::Bytes("2"), 0644), "");
    batch.Commit();
    // Two entries mean that both spellings led to the same folder and that no temporary was left.
    EXPECT_EQ(FolderContents(dir / "a/New_DICOM").size(), 2u);
}

TEST(IsTemporaryName, KnowsOnlyItsOwnFormAndThePreviousOneApart) {
    // A name of the present form is ".quorvane-", 16 lower-case hex digits, "-", a decimal counter
    // and ".part". The largest counter accepted here is 4294967295, the top of an unsigned 32-bit
    // number. The earlier form puts two numbers before ".part", as in ".IM1.dcm.4242.0.part". No
    // row expects both answers to be true.
    const struct {
        const char* name;
        bool ours, previous;
    } cases[] = {
        {".quorvane-0123456789abcdef-0.part", true, false},
        {".quorvane-ffffffffffffffff-4294967295.part", true, false},
        {".quorvane-0123456789abcdef-01.part", false, false},  // a counter has no leading zero
        {".quorvane-0123456789ABCDEF-0.part", false, false},   // the token is lower case
        {".quorvane-0123456789abcde-0.part", false, false},    // 15 digits
        {".quorvane-0123456789abcdef0-0.part", false, false},  // 17 digits
        {".quorvane-0123456789abcdef-.part", false, false},
        {".quorvane-0123456789abcdef-12345678901.part", false, false},
        {".quorvane-0123456789abcdef-0.partial", false, false},
        {"quorvane-0123456789abcdef-0.part", false, false},
        {".quorvane-0123456789abcdef-0.part.dcm", false, false},
        // A user's names shaped like the earlier temporaries are not swept any more.
        {".keep.1.2.part", false, true},
        {".IM1.dcm.4242.0.part", false, true},
        {".IM1.dcm.42x.0.part", false, false},
        {".notes.part", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsTemporaryName(c.name), c.ours) << c.name;
        EXPECT_EQ(IsPreviousTemporaryName(c.name), c.previous) << c.name;
    }
}

// The targets include a very long name and one that nearly has the form of a temporary, since
// neither may influence how the staged file is named.
TEST(IsTemporaryName, EveryStagedFileIsNamedInTheFormAndOneTokenPerProcess) {
    const TempDir dir;
    std::vector<std::string> paths;
    for (const char* name :
         {"IM1.dcm", "a.dcm", ".quorvane-0123456789abcdef-0.part.dcm",
          "a name of two hundred characters and more ........................................"
          "...................................................................................."
          "..........................dcm"})
        paths.push_back((dir / "New_DICOM" / name).string());
    OutputBatch batch;
    batch.Open(paths);
    for (const std::string& path : paths) ASSERT_EQ(batch.Stage(path, test::Bytes("x"), 0644), "");
    std::set<std::string> tokens;
    size_t temporaries = 0;
    for (const auto& entry : fs::directory_iterator(dir / "New_DICOM")) {
        const std::string name = entry.path().filename().string();
        // Open made this folder and nothing is committed yet, so everything in it must be a
        // temporary. The check also guarantees that the substr below stays within the name.
        ASSERT_TRUE(IsTemporaryName(name)) << name;
        ++temporaries;
        // ".quorvane-" is 10 characters long, so the 16 characters from index 10 are the token.
        tokens.insert(name.substr(10, 16));
    }
    EXPECT_EQ(temporaries, paths.size());
    // With one token for all the files, only the counter keeps their names distinct.
    EXPECT_EQ(tokens.size(), 1u);
    batch.Commit();
    EXPECT_EQ(FolderContents(dir / "New_DICOM").size(), paths.size());
}

}  // namespace
}  // namespace qv::convert

// A run killed while its files change places, and two runs on one folder: the
// next run to lock the folder finishes the killed save, so the folder holds
// one whole series; a folder locked ahead refuses every other process.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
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
// KillHere receives nothing but the count, so the count to kill at is kept here. The parent sets
// it before it forks, and the child that commits works with its own copy.
size_t kill_when_in_place = 0;
// Commit calls this hook with the number of files already in place; 0 means that none has moved
// yet. SIGKILL cannot be caught, so no destructor or handler tidies up and the folder stays as the
// kill left it.
void KillHere(size_t in_place) {
    if (in_place == kill_when_in_place) ::raise(SIGKILL);
}

// Runs body in a child process; returns its exit code, or -signal when a signal ended it.
template <typename Body>
int InChild(Body body) {
    // The child works on a copy of the parent's memory. What the body changes in captured
    // variables, and a gtest failure inside it, never reach the parent; only the exit code and the
    // files on disk do.
    const pid_t child = ::fork();
    if (child == 0) {
        int code = 0;
        try {
            code = body();
        } catch (...) {
            // An exception must not unwind into the child's copy of the test runner. The code 99
            // is used by no body here, and leaving through _exit skips the destructors of the
            // caller's objects, such as a TempDir that the parent still needs.
            code = 99;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The sign keeps the two endings apart: a SIGKILL, signal 9, gives -9, while a body that
    // returns 3 gives 3.
    return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

constexpr size_t kNewFiles = 6, kOldFiles = 4;  // two names get a file for the first time

// Holds a folder with the old series in it and the listings expected before and after a complete
// save. The constructor writes only the old series; the new one reaches the disk through a batch.
struct Study {
    TempDir dir;
    std::vector<std::string> templates, outputs;
    FolderListing old_series, new_series;

    Study() {
        fs::create_directories(dir / "New_DICOM");
        for (size_t i = 1; i <= kNewFiles; ++i) {
            const std::string name = "IM" + std::to_string(i);
            templates.push_back((dir / name).string());
            // OutputPath turns a template into its target: dir/IM1 becomes dir/New_DICOM/IM1.dcm.
            outputs.push_back(OutputPath(templates.back()));
            new_series[name + ".dcm"] = test::Bytes("new " + name);
            // IM1 to IM4 get an old file, IM5 and IM6 do not, so a recovery has to replace some
            // files and create others.
            if (i <= kOldFiles) old_series[name + ".dcm"] = test::Bytes("old " + name);
        }
        // A file the program does not own stands in both listings, so a recovery that touched it
        // would fail the comparison whichever series is expected.
        old_series["notes.txt"] = new_series["notes.txt"] = test::Bytes("not ours");
        for (const auto& [name, bytes] : old_series) test::WriteBytes(dir / "New_DICOM" / name, bytes);
    }

    // A run that stages the new series and is killed after `in_place` files took their places.
    void KillSaveAfter(size_t in_place) {
        // This has to come before InChild, because a value set after the fork would not reach the
        // child.
        kill_when_in_place = in_place;
        const int ended = InChild([&] {
            // The hook is installed in the child only, so batches in the parent run without it.
            OutputBatch::SetCommitStepHookForTesting(KillHere);
            OutputBatch batch;
            batch.Open(outputs);
            for (size_t i = 0; i < outputs.size(); ++i) {
                const std::string name = "IM" + std::to_string(i + 1);
                // Code 2 stands for a staging that failed and 3 for a commit that ran to its end
                // without being killed, as it would if in_place were never reached.
                if (!batch.Stage(outputs[i], test::Bytes("new " + name), 0644).empty()) return 2;
            }
            batch.Commit();
            return 3;
        });
        // A fatal assertion leaves only this helper, not the test that called it; the caller goes
        // on to its own checks.
        ASSERT_EQ(ended, -SIGKILL);
    }
};

// The cases kill at 0, 1, 3, 5 and 6 of 6 files. At 0 every new file still has its temporary name;
// at 6 all are in place and only the journal is left to clear.
TEST(OutputCommitRecovery, TheNextLockFinishesASaveKilledWhileItsFilesChangedPlaces) {
    const struct {
        size_t in_place;
        bool lock_ahead;  // the next run locks ahead instead of opening for its save
    } cases[] = {{0, false}, {1, true}, {kNewFiles / 2, false}, {kNewFiles - 1, true}, {kNewFiles, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("killed with " + std::to_string(c.in_place) + " in place");
        Study study;
        study.KillSaveAfter(c.in_place);
        const FolderListing killed = FolderContents(study.dir / "New_DICOM");
        ASSERT_TRUE(killed.count(kCommitJournalName));
        // This holds even with all 6 in place, because the listing still contains the journal.
        ASSERT_NE(killed, study.new_series);

        // Any run that takes the lock mends it, even one that then fails.
        if (c.lock_ahead) {
            // The recovery happens while the lock is taken. The locks are released at the end of
            // this branch with no save made under them.
            const OutputFolderLocks locks = OutputBatch::LockFoldersFor(study.templates);
        } else {
            OutputBatch next;
            // Nothing is staged or committed after this, so the new series can only come from
            // finishing the killed save.
            next.Open(study.outputs);
        }
        EXPECT_EQ(FolderContents(study.dir / "New_DICOM"), study.new_series);
    }
}

TEST(OutputCommitRecovery, AJournalWrittenInPiecesNamesEveryFileOfALargeSave) {
    // Some 150 KB of journal: it goes to disk in three pieces, and a
    // name lost or cut at a piece's edge would leave its file out of place.
    constexpr size_t kFiles = 2500;
    const TempDir dir;
    fs::create_directories(dir / "New_DICOM");
    std::vector<std::string> outputs;
    FolderListing new_series;
    for (size_t i = 1; i <= kFiles; ++i) {
        const std::string name = "IM" + std::to_string(i);
        outputs.push_back(OutputPath((dir / name).string()));
        new_series[name + ".dcm"] = test::Bytes("new " + name);
    }
    // Killed before the first move, all 2500 files wait for the recovery, which therefore depends
    // on each journal entry.
    kill_when_in_place = 0;
    const int ended = InChild([&] {
        OutputBatch::SetCommitStepHookForTesting(KillHere);
        OutputBatch batch;
        // Only the process dies, not the machine, so what it wrote can still be read without a
        // flush; flushing would just cost time.
        batch.SetFlushToDisk(false);
        batch.Open(outputs);
        for (size_t i = 0; i < outputs.size(); ++i)
            if (!batch.Stage(outputs[i], test::Bytes("new IM" + std::to_string(i + 1)), 0644).empty()) return 2;
        batch.Commit();
        return 3;
    });
    ASSERT_EQ(ended, -SIGKILL);
    // 2 * 64 * 1024 is 131072 bytes; a longer journal cannot fit in two pieces of 64 KiB, so a
    // third was needed.
    ASSERT_GT(fs::file_size(dir / "New_DICOM" / kCommitJournalName), 2 * 64 * 1024u);

    OutputBatch next;
    next.Open(outputs);
    EXPECT_EQ(FolderContents(dir / "New_DICOM"), new_series);
}

TEST(OutputCommitRecovery, AJournalCutShortMeansNoFileMovedAndTheOldSeriesStays) {
    Study study;
    // The journal is complete before the first file moves, so one without its closing line shows
    // that nothing has moved. Killing at 0 gives a folder for which that is true.
    study.KillSaveAfter(0);
    const fs::path journal = study.dir / "New_DICOM" / kCommitJournalName;
    std::vector<uint8_t> text = test::ReadBytes(journal);
    // The closing line is "end" and a newline, 4 bytes, the same that WriteJournal puts last.
    text.resize(text.size() - 4);  // its closing line never written
    test::WriteBytes(journal, text);
    OutputBatch next;
    next.Open(study.outputs);
    // The staged files and the cut journal must be gone as well, not just the old series kept.
    EXPECT_EQ(FolderContents(study.dir / "New_DICOM"), study.old_series);
}

TEST(OutputCommitRecovery, ASaveThatLostANewFileIsRefusedAndLeftAsItIs) {
    Study study;
    // Two files already hold new bytes and the rest do not, so the folder mixes both series. With
    // the bytes for IM5 gone the save cannot be finished.
    study.KillSaveAfter(2);
    for (const auto& entry : fs::directory_iterator(study.dir / "New_DICOM"))
        if (test::ReadBytes(entry.path()) == test::Bytes("new IM5")) fs::remove(entry.path());
    const FolderListing before = FolderContents(study.dir / "New_DICOM");
    OutputBatch next;
    try {
        next.Open(study.outputs);
        FAIL() << "opened a folder that mixes two series";
    } catch (const std::runtime_error& error) {
        // The message has to give the target's name, which a user knows, and not the temporary's.
        EXPECT_NE(std::string(error.what()).find("IM5.dcm has lost the new file"), std::string::npos)
            << error.what();
    }
    // A refusal must keep the journal and the remaining temporaries too, as they are the only
    // record of the unfinished save.
    EXPECT_EQ(FolderContents(study.dir / "New_DICOM"), before);
}

// Gives 0 when the file cannot be examined, and WriteJournal would then write that 0 into the
// entry.
uint64_t InodeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A journal as a killed run leaves it, written by hand: entries (inode,
// temporary, name) under the given head.
void WriteJournal(const fs::path& folder, const std::string& head,
                  const std::vector<std::pair<std::string, std::string>>& temporary_and_name) {
    std::string text = head;
    for (const auto& [temporary, name] : temporary_and_name) {
        // The inode is read from the folder, so the temporary has to exist before the journal is
        // written.
        const auto inode = InodeOf(folder / temporary);
        // The two lengths let the names stand side by side without a separator. With inode 12, the
        // names ".IM1.dcm.4242.0.part" and "IM1.dcm" give the line "12 20 7" and then
        // ".IM1.dcm.4242.0.partIM1.dcm".
        text += std::to_string(inode) + " " + std::to_string(temporary.size()) + " " +
                std::to_string(name.size()) + "\n" + temporary + name + "\n";
    }
    test::WriteBytes(folder / kCommitJournalName, test::Bytes(text + "end\n"));
}

TEST(OutputCommitRecovery, AJournalOfThePreviousNamingIsStillFinished) {
    const TempDir dir;
    fs::create_directories(dir / "New_DICOM");
    test::WriteBytes(dir / "New_DICOM/IM1.dcm", test::Bytes("old 1"));
    test::WriteBytes(dir / "New_DICOM/.IM1.dcm.4242.0.part", test::Bytes("new 1"));
    test::WriteBytes(dir / "New_DICOM/.IM2.dcm.4242.1.part", test::Bytes("new 2"));
    WriteJournal(dir / "New_DICOM", "quorvane commit journal 1\n",
                 {{".IM1.dcm.4242.0.part", "IM1.dcm"}, {".IM2.dcm.4242.1.part", "IM2.dcm"}});
    OutputBatch next;
    // Only IM1.dcm is opened, yet IM2.dcm must appear too: the recovery follows the journal and
    // not the paths of the new run.
    next.Open({(dir / "New_DICOM/IM1.dcm").string()});
    EXPECT_EQ(FolderContents(dir / "New_DICOM"),
              (FolderListing{{"IM1.dcm", test::Bytes("new 1")}, {"IM2.dcm", test::Bytes("new 2")}}));
}

TEST(OutputCommitRecovery, OnlyFilesThisProgramStagedAreMoved) {
    // Each journal names one file that this program cannot have staged; the
    // folder is left exactly as it was (a journal not of this form is dropped).
    const struct {
        const char* what;
        const char* head;
        const char* temporary;
        bool hard_link;  // the temporary is a second name of a file elsewhere
        bool refused;    // else the journal is dropped and nothing moves
    } cases[] = {
        {"a hard link to a user's file", "quorvane commit journal 2\n", ".quorvane-0123456789abcdef-0.part",
         true, true},
        {"a user's file under a name of the previous form in a new journal", "quorvane commit journal 2\n",
         ".keep.1.2.part", false, false},
        {"a new name in a journal of the previous form (swept as a leftover)", "quorvane commit journal 1\n",
         ".quorvane-0123456789abcdef-0.part", false, false},
        {"a user's plain name", "quorvane commit journal 2\n", "notes.txt", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir dir, elsewhere;
        fs::create_directories(dir / "New_DICOM");
        test::WriteBytes(dir / "New_DICOM/IM1.dcm", test::Bytes("old 1"));
        // The link shares its inode with the file elsewhere, so head, name and inode all agree in
        // this journal. The refusal has to rest on more than those three.
        if (c.hard_link) {
            test::WriteBytes(elsewhere / "precious", test::Bytes("precious"));
            fs::create_hard_link(elsewhere / "precious", dir / "New_DICOM" / c.temporary);
        } else {
            test::WriteBytes(dir / "New_DICOM" / c.temporary, test::Bytes("a user's"));
        }
        WriteJournal(dir / "New_DICOM", c.head, {{c.temporary, "IM1.dcm"}});
        FolderListing before = FolderContents(dir / "New_DICOM");
        OutputBatch next;
        try {
            next.Open({(dir / "New_DICOM/IM1.dcm").string()});
            EXPECT_FALSE(c.refused) << "opened";
            before.erase(kCommitJournalName);
            // Once the journal is dropped, a file named in the present form counts as a leftover
            // and is swept. That applies to the third case; ".keep.1.2.part" and "notes.txt" do
            // not match and must stay.
            std::erase_if(before, [](const auto& entry) { return IsTemporaryName(entry.first); });
        } catch (const std::runtime_error& error) {
            // On this path the expected listing is untouched, so the journal and the link must
            // both still be there.
            EXPECT_TRUE(c.refused) << error.what();
            EXPECT_NE(std::string(error.what()).find("IM1.dcm has lost the new file"), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(FolderContents(dir / "New_DICOM"), before);
        if (c.hard_link) {
            // Reads the file under its other name, since a change made through the link would show
            // up here.
            EXPECT_EQ(test::ReadBytes(elsewhere / "precious"), test::Bytes("precious"));
        }
    }
}

// Returns the refusal's message, or an empty string when the folder could be taken. The locks or
// the batch are local, so whatever was taken is given back before the function returns.
std::string RefusalTo(const std::vector<std::string>& templates, bool lock_ahead) {
    try {
        if (lock_ahead) {
            const OutputFolderLocks locks = OutputBatch::LockFoldersFor(templates);
        } else {
            OutputBatch batch;
            batch.Open({OutputPath(templates.front())});
        }
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return {};
}

TEST(OutputFolderLocks, FoldersLockedAheadRefuseOtherProcessesButNotTheSaveOfThisOne) {
    const TempDir dir;
    const std::vector<std::string> templates = {(dir / "IM1").string(), (dir / "IM2").string()};
    // The optional lets the test release the locks part-way through with reset.
    std::optional<OutputFolderLocks> locks = OutputBatch::LockFoldersFor(templates);
    // Two templates lead to the same folder, which must be listed once.
    EXPECT_EQ(locks->Folders(), std::vector<std::string>{(dir / "New_DICOM").string()});
    EXPECT_TRUE(fs::is_directory(dir / "New_DICOM"));

    for (const bool lock_ahead : {false, true}) {
        // The child is forked while the lock is held and inherits the parent's descriptors, but it
        // still has to count as another process.
        const int refused = InChild([&] {
            const std::string why = RefusalTo(templates, lock_ahead);
            return why == (dir / "New_DICOM").string() +
                               " is in use by another conversion; nothing written (try again when it has "
                               "finished)"
                       ? 0
                       : 1;
        });
        EXPECT_EQ(refused, 0) << (lock_ahead ? "locking ahead" : "opening for a save");
    }

    OutputBatch save;
    save.Open({OutputPath(templates[0]), OutputPath(templates[1])});
    // Only one of the two opened paths is staged. Commit puts in place what was staged, hence the
    // single file expected below.
    ASSERT_EQ(save.Stage(OutputPath(templates[0]), test::Bytes("1"), 0644), "");
    save.Commit();
    locks.reset();
    EXPECT_EQ(FolderContents(dir / "New_DICOM").size(), 1u);  // a folder in use stays
    // The batch named save is still in scope, so a committed batch must no longer keep other
    // processes out.
    EXPECT_EQ(InChild([&] { return RefusalTo(templates, false).empty() ? 0 : 1; }), 0);
}

// The three folders differ in one point each: "had" existed before, "made" is created by the lock
// and stays empty, and "saved" is created by the lock and then receives a file.
TEST(OutputFolderLocks, AnInterruptWhileTheyAreHeldRemovesTheFoldersTheyMadeAndNoOther) {
    const TempDir dir;
    fs::create_directories(dir / "had/New_DICOM");
    fs::create_directories(dir / "made");
    fs::create_directories(dir / "saved");
    const std::vector<std::string> templates = {(dir / "had/IM1").string(), (dir / "made/IM1").string(),
                                                (dir / "saved/IM1").string()};
    const int ended = InChild([&] {
        const OutputFolderLocks locks = OutputBatch::LockFoldersFor(templates);
        if (!fs::is_directory(dir / "made/New_DICOM") || !fs::is_directory(dir / "saved/New_DICOM")) return 2;
        OutputBatch save;  // a save into one folder goes through
        save.Open({OutputPath(templates[2])});
        if (!save.Stage(OutputPath(templates[2]), test::Bytes("1"), 0644).empty()) return 3;
        // From here the folder holds a finished file, so the clean-up that follows must leave it
        // alone although the run created it.
        save.Commit();
        RemovePendingOutput();  // what the interrupt handler does, the locks still held
        ::_exit(0);             // killed: no destructor runs
    });
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(fs::is_directory(dir / "had/New_DICOM"));  // there before the run
    EXPECT_FALSE(fs::exists(dir / "made/New_DICOM"));      // made by the run, still empty
    EXPECT_EQ(FolderContents(dir / "saved/New_DICOM").size(), 1u);

    // Released, the locks take their folders off the interrupt list.
    { const OutputFolderLocks locks = OutputBatch::LockFoldersFor({templates[1]}); }
    // The lock above made this folder and took it away again on release. The one created here
    // belongs to someone else, and a stale entry on the list would make the next call remove it.
    fs::create_directories(dir / "made/New_DICOM");
    RemovePendingOutput();
    EXPECT_TRUE(fs::is_directory(dir / "made/New_DICOM"));
}

TEST(OutputFolderLocks, ManyExistingFoldersTakeOneDescriptorEachForTheLocksAndOneForTheSave) {
    const TempDir dir;
    constexpr int kFolders = 100;
    std::vector<std::string> templates;
    for (int i = 0; i < kFolders; ++i) {
        const fs::path folder = dir / ("f" + std::to_string(i));
        fs::create_directories(folder / "New_DICOM");
        templates.push_back((folder / "IM1").string());
    }
    // Under a limit that two descriptors per folder pass, and that the locks'
    // and the save's parent folders would exhaust.
    const int ended = InChild([&] {
        struct rlimit limit {};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        // The limit is 264. The locks and the save need 200 for 100 folders, which leaves 64 for
        // everything else; a third descriptor per folder would need 300 and fail. It is set in the
        // child so that the test runner keeps its own limit.
        limit.rlim_cur = 2 * kFolders + 64;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
        const OutputFolderLocks locks = OutputBatch::LockFoldersFor(templates);
        std::vector<std::string> outputs;
        for (const std::string& t : templates) outputs.push_back(OutputPath(t));
        OutputBatch save;
        save.Open(outputs);
        for (const std::string& output : outputs)
            if (!save.Stage(output, test::Bytes("1"), 0644).empty()) return 3;
        save.Commit();
        return 0;
    });
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(FolderContents(dir / "f99/New_DICOM").size(), 1u);

    // Beyond the limit: one line that says which limit, and no folder kept locked.
    const int refused = InChild([&] {
        struct rlimit limit {};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        // 50 descriptors cannot hold 100 locks, so locking must fail after some folders have been
        // taken.
        limit.rlim_cur = kFolders / 2;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
        try {
            const OutputFolderLocks locks = OutputBatch::LockFoldersFor(templates);
        } catch (const std::runtime_error& error) {
            const std::string message = error.what();
            return message.find(
                       ": Too many open files (too many folders for this process's limit; raise it "
                       "with ulimit -n)") != std::string::npos &&
                           message.find('\n') == std::string::npos
                       ? 0
                       : 4;
        }
        // Code 3 means that locking went through in spite of the limit, 4 that the message was a
        // different one, and 2 that the limit could not be set.
        return 3;
    });
    EXPECT_EQ(refused, 0);
}

TEST(OutputFolderLocks, AFolderMadeByTheLockGoesWithItWhenNothingWasSaved) {
    const TempDir dir;
    {
        const OutputFolderLocks locks = OutputBatch::LockFoldersFor({(dir / "IM1").string()});
        EXPECT_TRUE(fs::is_directory(dir / "New_DICOM"));
        // Declared after the locks, the batch is destroyed before them. It must leave the folder
        // to them, and they remove it because nothing was staged in it.
        OutputBatch failed_save;
        failed_save.Open({OutputPath((dir / "IM1").string())});
    }
    EXPECT_FALSE(fs::exists(dir / "New_DICOM"));
}

}  // namespace
}  // namespace qv::convert

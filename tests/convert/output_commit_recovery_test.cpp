// A run killed while its files change places, and two runs on one folder: the
// next run to lock the folder finishes the killed save, so the folder holds
// one whole series; a folder locked ahead refuses every other process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "convert/output_file.h"
#include "test_support.h"

namespace qv::convert {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Listing = std::map<std::string, std::vector<uint8_t>>;

Listing Contents(const fs::path& folder) {
    Listing contents;
    for (const auto& entry : fs::directory_iterator(folder))
        contents[entry.path().filename().string()] = test::ReadBytes(entry.path());
    return contents;
}

std::vector<uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

size_t kill_when_in_place = 0;
void KillHere(size_t in_place) {
    if (in_place == kill_when_in_place) ::raise(SIGKILL);
}

// Runs body in a child process; returns its exit code, or -signal when a signal ended it.
template <typename Body>
int InChild(Body body) {
    const pid_t child = ::fork();
    if (child == 0) {
        int code = 0;
        try {
            code = body();
        } catch (...) {
            code = 99;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

constexpr size_t kNewFiles = 6, kOldFiles = 4;  // two names get a file for the first time

struct Study {
    TempDir dir;
    std::vector<std::string> templates, outputs;
    Listing old_series, new_series;

    Study() {
        fs::create_directories(dir / "New_DICOM");
        for (size_t i = 1; i <= kNewFiles; ++i) {
            const std::string name = "IM" + std::to_string(i);
            templates.push_back((dir / name).string());
            outputs.push_back(OutputPath(templates.back()));
            new_series[name + ".dcm"] = Bytes("new " + name);
            if (i <= kOldFiles) old_series[name + ".dcm"] = Bytes("old " + name);
        }
        old_series["notes.txt"] = new_series["notes.txt"] = Bytes("not ours");
        for (const auto& [name, bytes] : old_series) test::WriteBytes(dir / "New_DICOM" / name, bytes);
    }

    // A run that stages the new series and is killed after `in_place` files took their places.
    void KillSaveAfter(size_t in_place) {
        kill_when_in_place = in_place;
        const int ended = InChild([&] {
            OutputBatch::SetCommitStepHookForTesting(KillHere);
            OutputBatch batch;
            batch.Open(outputs);
            for (size_t i = 0; i < outputs.size(); ++i) {
                const std::string name = "IM" + std::to_string(i + 1);
                if (!batch.Stage(outputs[i], Bytes("new " + name), 0644).empty()) return 2;
            }
            batch.Commit();
            return 3;
        });
        ASSERT_EQ(ended, -SIGKILL);
    }
};

TEST(OutputCommitRecovery, TheNextLockFinishesASaveKilledWhileItsFilesChangedPlaces) {
    const struct {
        size_t in_place;
        bool lock_ahead;  // the next run locks ahead instead of opening for its save
    } cases[] = {{0, false}, {1, true}, {kNewFiles / 2, false}, {kNewFiles - 1, true}, {kNewFiles, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("killed with " + std::to_string(c.in_place) + " in place");
        Study study;
        study.KillSaveAfter(c.in_place);
        const Listing killed = Contents(study.dir / "New_DICOM");
        ASSERT_TRUE(killed.count(kCommitJournalName));
        ASSERT_NE(killed, study.new_series);

        // Any run that takes the lock mends it, even one that then fails.
        if (c.lock_ahead) {
            const OutputFolderLocks locks = OutputBatch::LockFoldersFor(study.templates);
        } else {
            OutputBatch next;
            next.Open(study.outputs);
        }
        EXPECT_EQ(Contents(study.dir / "New_DICOM"), study.new_series);
    }
}

TEST(OutputCommitRecovery, AJournalCutShortMeansNoFileMovedAndTheOldSeriesStays) {
    Study study;
    study.KillSaveAfter(0);
    const fs::path journal = study.dir / "New_DICOM" / kCommitJournalName;
    std::vector<uint8_t> text = test::ReadBytes(journal);
    text.resize(text.size() - 4);  // its closing line never written
    test::WriteBytes(journal, text);
    OutputBatch next;
    next.Open(study.outputs);
    EXPECT_EQ(Contents(study.dir / "New_DICOM"), study.old_series);
}

TEST(OutputCommitRecovery, ASaveThatLostANewFileIsRefusedAndLeftAsItIs) {
    Study study;
    study.KillSaveAfter(2);
    for (const auto& entry : fs::directory_iterator(study.dir / "New_DICOM"))
        if (test::ReadBytes(entry.path()) == Bytes("new IM5")) fs::remove(entry.path());
    const Listing before = Contents(study.dir / "New_DICOM");
    OutputBatch next;
    try {
        next.Open(study.outputs);
        FAIL() << "opened a folder that mixes two series";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("IM5.dcm has lost the new file"), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(Contents(study.dir / "New_DICOM"), before);
}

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
    std::optional<OutputFolderLocks> locks = OutputBatch::LockFoldersFor(templates);
    EXPECT_EQ(locks->Folders(), std::vector<std::string>{(dir / "New_DICOM").string()});
    EXPECT_TRUE(fs::is_directory(dir / "New_DICOM"));

    for (const bool lock_ahead : {false, true}) {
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
    ASSERT_EQ(save.Stage(OutputPath(templates[0]), Bytes("1"), 0644), "");
    save.Commit();
    locks.reset();
    EXPECT_EQ(Contents(dir / "New_DICOM").size(), 1u);  // a folder in use stays
    EXPECT_EQ(InChild([&] { return RefusalTo(templates, false).empty() ? 0 : 1; }), 0);
}

TEST(OutputFolderLocks, AFolderMadeByTheLockGoesWithItWhenNothingWasSaved) {
    const TempDir dir;
    {
        const OutputFolderLocks locks = OutputBatch::LockFoldersFor({(dir / "IM1").string()});
        EXPECT_TRUE(fs::is_directory(dir / "New_DICOM"));
        OutputBatch failed_save;
        failed_save.Open({OutputPath((dir / "IM1").string())});
    }
    EXPECT_FALSE(fs::exists(dir / "New_DICOM"));
}

}  // namespace
}  // namespace qv::convert

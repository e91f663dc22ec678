/*
 * Locks each distinct output folder of a run ahead of its save and gives the folders up when the
 * holder goes. For each one, LockFoldersFor opens it, takes the lock, finishes an interrupted
 * save, sweeps temporaries, and only then records it as held. When a later folder fails with an
 * exception, the partly filled holder is destroyed, and Release frees the folders locked before
 * it.
 */
#include "output/folder_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "output/interrupted_save.h"
#include "output/output_batch.h"
#include "output/output_folder.h"
#include "output/output_names.h"
#include "output/pending_output.h"

namespace qv::convert {

using namespace output_detail;

OutputFolderLocks OutputBatch::LockFoldersFor(const std::vector<std::string>& template_paths) {
    return LockFoldersFor(template_paths, kOutputFolder);
}

OutputFolderLocks OutputBatch::LockFoldersFor(const std::vector<std::string>& template_paths,
                                              const std::string& folder_name) {
    // Checked before the first folder is opened or made, so a bad name leaves nothing to undo.
    if (std::string problem = OutputFolderNameProblem(folder_name); !problem.empty())
        throw std::runtime_error(problem + "; nothing written");
    OutputFolderLocks locks;
    std::vector<std::string> paths;
    for (const std::string& template_path : template_paths) {
        const std::string output_path = OutputPath(template_path, folder_name);
        const std::string path = output_path.substr(0, output_path.rfind('/'));
        // Templates from one folder share an output folder; each path is kept once, in the order
        // first seen.
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    }
    for (const std::string& path : paths) {
        // On the interrupt list while held: an interrupt during the import
        // removes a folder made here (it is still empty then).
        OpenedFolder opened = OpenOutputFolder(path, true);
        if (opened.made) opened.made->held_by_locks = true;
        // Different paths can lead to one folder, through a link for example, so device and inode
        // decide. A second flock through a new descriptor would conflict with the first even
        // inside this process, hence the skip.
        const auto same = std::find_if(locks.held_.begin(), locks.held_.end(), [&](const auto& known) {
            return known.device == opened.device && known.inode == opened.inode;
        });
        if (same != locks.held_.end() || HeldByThisProcess(opened.device, opened.inode)) {
            opened.Close();
            continue;
        }
        auto fail = [&](const std::string& message, bool remove_made) {
            if (opened.made) opened.made->held_by_locks = false;  // the batch's clearing takes it
            opened.Fail(message, remove_made);                    // locks releases what it holds so far
        };
        // LOCK_NB refuses at once instead of waiting for the other run to end.
        if (::flock(opened.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            fail(path + " is in use by another conversion; nothing written (try again when it has finished)",
                 false);
        // Runs only under the lock, when no other run that takes it can be in the middle of a save
        // here. It must come before the sweep, because the new files of an interrupted save may
        // still bear their temporary names.
        try {
            FinishInterruptedSave(opened.fd, path);
        } catch (const std::runtime_error& error) {
            fail(error.what(), true);
        }
        SweepTemporaries(opened.fd);
        NoteHeld(opened.device, opened.inode);
        locks.held_.push_back(
            {path, opened.parent_fd, opened.fd, opened.created, opened.device, opened.inode, opened.made});
    }
    return locks;
}

OutputFolderLocks::OutputFolderLocks(OutputFolderLocks&& other) noexcept : held_(std::move(other.held_)) {
    // The source must end up empty, or its destructor would close the same descriptors a second
    // time.
    other.held_.clear();
}

OutputFolderLocks& OutputFolderLocks::operator=(OutputFolderLocks&& other) noexcept {
    if (this != &other) {
        // The folders held so far are given up before the other's are taken over; the
        // self-assignment test keeps this from emptying the holder.
        Release();
        held_ = std::move(other.held_);
        other.held_.clear();
    }
    return *this;
}

OutputFolderLocks::~OutputFolderLocks() {
    Release();
}

void OutputFolderLocks::Release() noexcept {
    for (const Held& held : held_) {
        ForgetHeld(held.device, held.inode);
        if (held.created) {
            // Only when still empty: a save that went through keeps its folder.
            const size_t slash = held.path.rfind('/');
            // The folder is removed by its last name relative to its parent: "/data/a/New_DICOM"
            // gives "New_DICOM".
            const std::string leaf = slash == std::string::npos ? held.path : held.path.substr(slash + 1);
            ::unlinkat(held.parent_fd, leaf.c_str(), AT_REMOVEDIR);
        }
        ::close(held.fd);  // the lock goes with it
        if (held.parent_fd >= 0) ::close(held.parent_fd);
    }
    // Must run before held_ is cleared, since the test looks the nodes up there.
    DropPending([this](const PendingNode* node) {
        return std::any_of(held_.begin(), held_.end(),
                           [node](const Held& held) { return held.made == node; });
    });
    held_.clear();
}

std::vector<std::string> OutputFolderLocks::Folders() const {
    std::vector<std::string> paths;
    for (const Held& held : held_) paths.push_back(held.path);
    return paths;
}

}  // namespace qv::convert

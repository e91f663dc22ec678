/*
 * Replaces a set of files across several folders as one step: a failure part way takes back the
 * moves it can, and a kill part way is completed by a later run. Open comes first, since it fills
 * folders_ and the path table through which the other methods find a folder. Stage writes each new
 * file under a temporary name and records it in staged_. Commit flushes, writes one journal per
 * folder, swaps the names and deletes the old files. Abort is the way back, and the destructor
 * takes it when the batch is still unsettled. Files are reached through the descriptors in
 * folders_, not by full paths.
 */
#include "output/output_batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "output/commit_journal.h"
#include "output/flush_to_disk.h"
#include "output/folder_io.h"
#include "output/interrupted_save.h"
#include "output/output_folder.h"
#include "output/output_names.h"
#include "output/pending_output.h"

namespace qv::convert {

using namespace output_detail;

namespace {

// Null outside tests. One pointer serves every batch of the process and is read without a lock.
void (*commit_step_hook)(size_t) = nullptr;

}  // namespace

// The undoing and the clearing of the pending list come before the closing, because both the
// staged files and the list's nodes are reached through these descriptors. committed_ is also set
// by Abort, so a batch that was already undone is not undone again.
OutputBatch::~OutputBatch() {
    if (!committed_) Abort();
    ClearPending();
    for (const Folder& folder : folders_) {
        if (folder.fd >= 0) ::close(folder.fd);  // the lock goes with it
        if (folder.parent_fd >= 0) ::close(folder.parent_fd);
    }
}

// Folders are told apart first by the text of their path, then by device and inode. For
// "a/New_DICOM/1.dcm" and "a/New_DICOM/2.dcm" the path is "a/New_DICOM" both times, so the second
// is skipped without touching the disk.
void OutputBatch::Open(const std::vector<std::string>& output_paths) {
    staged_.reserve(output_paths.size());
    for (const std::string& output_path : output_paths) {
        const size_t slash = output_path.rfind('/');
        const std::string path = output_path.substr(0, slash == std::string::npos ? 0 : slash);
        if (std::any_of(folder_by_path_.begin(), folder_by_path_.end(),
                        [&](const auto& known) { return known.first == path; }))
            continue;
        OpenedFolder opened = OpenOutputFolder(path, true);
        // The same folder under another name is one folder of the run.
        const auto same = std::find_if(folders_.begin(), folders_.end(), [&](const Folder& known) {
            return known.device == opened.device && known.inode == opened.inode;
        });
        // This check must come before the flock: such a lock belongs to one opening of the folder,
        // so locking a second opening would be refused as if another run held it. The spare
        // descriptors are closed and the new spelling points to the entry already there.
        if (same != folders_.end()) {
            opened.Close();
            folder_by_path_.emplace_back(path, static_cast<size_t>(same - folders_.begin()));
            continue;
        }
        // A folder locked ahead by this process was made ready when it was locked.
        if (!HeldByThisProcess(opened.device, opened.inode)) {
            if (::flock(opened.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
                // The other run may already write into it: it stays.
                opened.Fail(path +
                                " is in use by another conversion; nothing written (try again when it has "
                                "finished)",
                            false);
            }
            // The interrupted save is finished before the sweep, as its journal may still need
            // files that stand under temporary names; sweeping first would delete them.
            try {
                FinishInterruptedSave(opened.fd, path);
            } catch (const std::runtime_error& error) {
                opened.Fail(error.what());
            }
            SweepTemporaries(opened.fd);
        }
        Folder folder;
        folder.path = path;
        folder.parent_fd = opened.parent_fd;
        folder.fd = opened.fd;
        folder.created = opened.created;
        folder.device = opened.device;
        folder.inode = opened.inode;
        // The index is taken before the push_back, so it is the place the new entry is about to
        // get.
        folder_by_path_.emplace_back(path, folders_.size());
        folders_.push_back(folder);
    }
}

void OutputBatch::SetCommitStepHookForTesting(void (*hook)(size_t in_place)) {
    commit_step_hook = hook;
}

// Splits at the last slash: "a/New_DICOM/1.dcm" gives the folder "a/New_DICOM" and the name
// "1.dcm". The folder is matched as text, so it has to be spelled as it was for Open; anything
// else is a caller's mistake, hence logic_error.
size_t OutputBatch::FolderOf(const std::string& output_path, std::string& name) const {
    const size_t slash = output_path.rfind('/');
    const std::string path = output_path.substr(0, slash == std::string::npos ? 0 : slash);
    name = slash == std::string::npos ? output_path : output_path.substr(slash + 1);
    for (const auto& [known, index] : folder_by_path_)
        if (known == path) return index;
    throw std::logic_error("output folder not opened: " + path);
}

// A link is not followed, so it yields its own identity. Any failure to look at the name gives (0,
// 0), not just a missing file.
std::pair<uint64_t, uint64_t> OutputBatch::IdentityAt(const std::string& output_path) const {
    std::string name;
    const Folder& folder = folders_[FolderOf(output_path, name)];
    struct stat info {};
    if (::fstatat(folder.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return {0, 0};
    return {info.st_dev, info.st_ino};
}

std::string OutputBatch::Stage(const std::string& output_path, std::span<const uint8_t> bytes, mode_t mode) {
    return Stage(
        output_path, [bytes](const PieceWriter& write) { write(bytes); }, mode);
}

// The existing name is checked first, so that a link or folder there is refused before anything is
// written. The new file is then created, recorded, filled through write_pieces and closed; on
// failure both the file and its record go again. Calls must not overlap, since they append to
// staged_ and take back its last entry.
std::string OutputBatch::Stage(const std::string& output_path,
                               const std::function<void(const PieceWriter&)>& write_pieces, mode_t mode) {
    std::string name;
    const size_t index = FolderOf(output_path, name);
    const int fd = folders_[index].fd;
    struct stat existing {};
    if (::fstatat(fd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(existing.st_mode)) {
        return output_path + (S_ISLNK(existing.st_mode) ? " is a link" : " is not a regular file") +
               " and is left as it is";
    }

    // The name is on the interrupt list before the file exists, so that an
    // interrupt in between leaves nothing behind.
    std::string temporary;
    int file = -1;
    // Only a name that is already taken is worth another try with a fresh one; other errors return
    // at once.
    for (int attempt = 0; attempt < 100 && file < 0; ++attempt) {
        temporary = TemporaryName();
        PendingNode* pending = AddPending(fd, temporary, 0);
        // O_EXCL makes sure the file is a new one, and 0600 keeps its content to this user until
        // the fchmod below, which comes after the last byte.
        file = ::openat(fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file < 0) {
            const int error = errno;
            // This run made no file of that name, so the interrupt handler must not remove one.
            pending->active = 0;
            if (error != EEXIST) return Failure("create", folders_[index].path + "/" + temporary, error);
        }
    }
    if (file < 0) return Failure("create", folders_[index].path + "/" + temporary, EEXIST);
    struct stat created {};
    ::fstat(file, &created);
    // The inode goes into the journal, where it lets a later run tell the new file from the old
    // one whichever name it stands under.
    staged_.push_back({index, name, temporary, static_cast<uint64_t>(created.st_ino)});
    folders_[index].used = true;

    int error = 0;
    bool written = true;
    try {
        // After a failed write the remaining pieces are dropped and the writer gets false, so it
        // can stop early; error keeps the cause of the first failure.
        write_pieces([&](std::span<const uint8_t> piece) {
            written = written && WriteAll(file, piece, error);
            return written;
        });
    } catch (...) {
        ::close(file);
        ::unlinkat(fd, temporary.c_str(), 0);
        staged_.pop_back();
        throw;
    }
    // Only the plain permission bits pass: 0104644 becomes 0644, without the file type and the
    // set-user-ID bit. Unlike the mode given at creation, fchmod is not cut down by the umask.
    if (written && ::fchmod(file, mode & 0777) != 0) error = errno;
    if (written && error == 0 && flush_to_disk_) StartWriteback(file);
    // A close can report a write error that came late, so it counts as a failure, but it does not
    // overwrite an earlier error.
    if (::close(file) != 0 && written && error == 0) error = errno;
    if (!written || error != 0) {
        ::unlinkat(fd, temporary.c_str(), 0);
        staged_.pop_back();
        return Failure("write", output_path, error);
    }
    return {};
}

namespace {

// Unlinking a replaced file mostly waits (on the file system's journal and
// block maps), not computes: a few threads overlap the waits, which halves the
// end of a series saved again.
void UnlinkAll(const std::vector<std::pair<int, const char*>>& files) {
    constexpr size_t kFilesPerThread = 16, kMaxThreads = 8;
    // The calling thread is counted in: 40 files give 40 / 16 = 2, so one helper; fewer than 32
    // give no helper; 200 give 12, cut to 8, so seven helpers.
    const size_t threads = std::min(kMaxThreads, files.size() / kFilesPerThread);
    std::atomic<size_t> next{0};
    const auto unlink_some = [&files, &next] {
        // The shared counter hands each index to exactly one thread. Failures are ignored.
        for (size_t i = next++; i < files.size(); i = next++) ::unlinkat(files[i].first, files[i].second, 0);
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(unlink_some);
        } catch (const std::system_error&) {
            break;  // no more threads: the ones there are do the rest
        }
    }
    // The caller works too, so the list is finished even when no helper could be started.
    unlink_some();
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace

void OutputBatch::Commit() {
    // How a file got its name decides how it is undone and what is left to delete. kExchanged
    // leaves the old file under the temporary name, kMoved found no old file, kBackedUp has it
    // under a second name, and kReplaced has no copy to bring back.
    enum class Way { kExchanged, kMoved, kBackedUp, kReplaced };
    struct Done {
        const StagedFile* file;
        Way way;
        std::string backup;
    };
    // Before the journals: a save that a killed run leaves for the next one to
    // finish must only name files that are whole on disk.
    if (flush_to_disk_) FlushStagedFiles();
    // An interrupt handler running midway would remove temporary names, which after an exchange
    // hold the old files needed for going back. The hold lasts until this function is left, by a
    // throw too, and threads started below inherit it.
    const InterruptsHeld held;
    // From here a kill no longer loses the save: the next run finishes it.
    WriteJournals();
    std::vector<Done> done;
    done.reserve(staged_.size());
    std::string failure;
    for (const StagedFile& file : staged_) {
        if (commit_step_hook) commit_step_hook(done.size());
        const int fd = folders_[file.folder].fd;
        if (ExchangeAt(fd, file.temporary, file.name) == 0) {
            done.push_back({&file, Way::kExchanged, {}});
            continue;
        }
        int error = errno;
        // Usually no file stands under the final name yet, and a plain rename is enough. If it is
        // the temporary that is missing, the rename fails as well and the save is undone.
        if (error == ENOENT) {
            if (::renameat(fd, file.temporary.c_str(), fd, file.name.c_str()) == 0) {
                done.push_back({&file, Way::kMoved, {}});
                continue;
            }
            error = errno;
        } else if (ExchangeUnsupported(error)) {
            // Where the file system cannot exchange: keep the old file under a
            // second name, so that a failure further on can still bring it back.
            std::string backup = TemporaryName();
            // The link gives the old file a second name, so the rename can replace the first one
            // without losing it. If no link can be made the rename goes ahead all the same.
            const bool kept = ::linkat(fd, file.name.c_str(), fd, backup.c_str(), 0) == 0;
            if (::renameat(fd, file.temporary.c_str(), fd, file.name.c_str()) == 0) {
                done.push_back(
                    {&file, kept ? Way::kBackedUp : Way::kReplaced, kept ? backup : std::string()});
                continue;
            }
            error = errno;
            // Abort knows only the staged temporaries, so this extra name has to go here.
            if (kept) ::unlinkat(fd, backup.c_str(), 0);
        }
        failure = Failure("put in place", folders_[file.folder].path + "/" + file.name, error);
        break;
    }

    if (!failure.empty()) {
        // Back to how the folders stood: the new files to their temporary names, the old ones back.
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            // The newest move is undone first. This matters when two staged files share a name:
            // the second exchange took the first new file away, so it must be reversed before the
            // first can bring back the old file.
            const int fd = folders_[it->file->folder].fd;
            const char* temporary = it->file->temporary.c_str();
            const char* name = it->file->name.c_str();
            switch (it->way) {
                case Way::kExchanged:
                    // Exchanging the same two names once more restores both.
                    ExchangeAt(fd, it->file->temporary, it->file->name);
                    break;
                case Way::kMoved:
                    ::renameat(fd, name, fd, temporary);
                    break;
                case Way::kBackedUp:
                    ::renameat(fd, name, fd, temporary);
                    ::renameat(fd, it->backup.c_str(), fd, name);
                    break;
                case Way::kReplaced:
                    break;  // the old file is gone: the new one stays
            }
        }
        // The journals go before the temporaries. The other way round, a kill in between would
        // leave a journal listing new files that no longer exist, and the next run would refuse
        // the folder as one it cannot finish.
        RemoveJournals();
        Abort();
        throw std::runtime_error(failure + "; the folders keep what they held before");
    }
    // One more call with the full count, after the last move and before any old file is deleted.
    if (commit_step_hook) commit_step_hook(done.size());
    // Holds bare pointers into the strings of staged_ and done, so neither may change until the
    // cleanup has been joined.
    std::vector<std::pair<int, const char*>> old_files;
    for (const Done& d : done) {
        const int fd = folders_[d.file->folder].fd;
        if (d.way == Way::kExchanged)
            old_files.emplace_back(fd, d.file->temporary.c_str());  // now the old file
        if (d.way == Way::kBackedUp) old_files.emplace_back(fd, d.backup.c_str());
    }
    // The old files go while the folders are flushed: both mostly wait on the
    // disk. They carry temporary names, so a run killed meanwhile leaves them
    // to the next run's sweep.
    // Joined however the flush ends, a failure's exception included.
    std::jthread cleanup;
    try {
        cleanup = std::jthread(UnlinkAll, std::cref(old_files));
    } catch (const std::system_error&) {
        UnlinkAll(old_files);
    }
    // Removed ahead of the folder flush, so that the flush comes after the last change to the
    // journal names too.
    RemoveJournals();
    const std::string unflushed = flush_to_disk_ ? FlushFolders() : std::string();
    if (cleanup.joinable()) cleanup.join();
    // Set before the throw below: the new files are in place, and the destructor must not treat
    // the batch as failed.
    committed_ = true;
    ClearPending();
    if (!unflushed.empty()) throw std::runtime_error(unflushed);
}

// Makes one call per device, not per folder: used folders on devices 1, 1 and 2 take two calls.
// Nothing has moved yet, so a failure needs only Abort.
void OutputBatch::FlushStagedFiles() {
    std::vector<uint64_t> flushed_devices;
    for (const Folder& folder : folders_) {
        if (!folder.used ||
            std::find(flushed_devices.begin(), flushed_devices.end(), folder.device) != flushed_devices.end())
            continue;
        flushed_devices.push_back(folder.device);
        if (const int error = FlushFileSystem(folder.fd); error != 0) {
            Abort();
            throw std::runtime_error(Failure("write", folder.path, error) +
                                     "; the folders keep what they held before");
        }
    }
}

// Returns the text instead of throwing, so that Commit can first join the cleanup and mark the
// batch as done. It stops at the first folder that fails.
std::string OutputBatch::FlushFolders() const {
    for (const Folder& folder : folders_) {
        if (!folder.used) continue;
        if (const int error = FlushFolder(folder.fd); error != 0) {
            return Failure("write", folder.path, error) +
                   "; the new files are in place but may not all be on disk";
        }
    }
    return {};
}

// Gives each folder that has staged files a journal naming just those files. Commit moves nothing
// until all of them are written, so a failure here has no moves to undo.
void OutputBatch::WriteJournals() {
    // Written a piece at a time, so that a journal of thousands of files
    // takes no more memory than a few.
    constexpr size_t kJournalPiece = 64 * 1024;
    std::string text;
    for (size_t index = 0; index < folders_.size(); ++index) {
        const auto in_folder = [index](const StagedFile& file) { return file.folder == index; };
        if (std::none_of(staged_.begin(), staged_.end(), in_folder)) continue;
        const Folder& folder = folders_[index];
        // Each step's failure leaves the folder as it was: no file has moved yet.
        ::unlinkat(folder.fd, kCommitJournalName,
                   0);  // a stray one, not of a killed save (that went at Open)
        const int fd = ::openat(folder.fd, kCommitJournalName,
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        int error = fd < 0 ? errno : 0;
        if (fd >= 0) {
            const auto write_text = [&] {
                const bool whole =
                    WriteAll(fd, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, error);
                text.clear();
                return whole;
            };
            text = JournalHead();
            bool written = true;
            for (const StagedFile& file : staged_) {
                if (!in_folder(file)) continue;
                AppendJournalEntry(text, file.inode, file.temporary, file.name);
                // The text is written out and emptied whenever it reaches 64 KiB; the loop is left
                // early only when that write fails.
                if (text.size() >= kJournalPiece && !(written = write_text())) break;
            }
            if (written) {
                // The end mark goes in last, so a journal cut short by a kill can be recognised
                // and is not acted on.
                text += JournalEnd();
                written = write_text();
            }
            // A failed write has already set error; errno is taken only when it was the fsync that
            // failed.
            if (!written || ::fsync(fd) != 0) {
                if (error == 0) error = errno;
            }
            if (::close(fd) != 0 && error == 0) error = errno;
        }
        // Syncing the file does not cover its name, so the folder is synced too; otherwise a power
        // loss could lose the journal after files had begun to move.
        if (error == 0 && ::fsync(folder.fd) != 0) error = errno;
        if (error != 0) {
            // Earlier folders may already have their journals, so all are removed, again before
            // the temporaries they list.
            RemoveJournals();
            Abort();
            throw std::runtime_error(Failure("write", folder.path + "/" + kCommitJournalName, error) +
                                     "; the folders keep what they held before");
        }
    }
}

// Every folder with a journal had a file staged and is therefore marked used. A journal that is
// not there does no harm, so this also serves a half-finished WriteJournals.
void OutputBatch::RemoveJournals() {
    for (const Folder& folder : folders_) {
        if (!folder.used) continue;
        ::unlinkat(folder.fd, kCommitJournalName, 0);
    }
}

// The files go first, since a folder can be removed only once it is empty. The folders stay open
// and locked until the destructor.
void OutputBatch::Abort() {
    for (const StagedFile& file : staged_) ::unlinkat(folders_[file.folder].fd, file.temporary.c_str(), 0);
    staged_.clear();
    for (const Folder& folder : folders_) {
        if (!folder.created) continue;
        const size_t slash = folder.path.rfind('/');
        const std::string leaf = slash == std::string::npos ? folder.path : folder.path.substr(slash + 1);
        ::unlinkat(folder.parent_fd, leaf.c_str(), AT_REMOVEDIR);  // only when empty
    }
    // Here it means settled rather than saved: it keeps the destructor from undoing twice.
    committed_ = true;
    ClearPending();
}

// Compares names with staged_, which Commit leaves filled; after Abort it is empty. A folder that
// cannot be listed is passed over without an error.
std::vector<std::pair<std::string, size_t>> OutputBatch::OtherFiles() const {
    std::vector<std::pair<std::string, size_t>> others;
    for (size_t index = 0; index < folders_.size(); ++index) {
        const Folder& folder = folders_[index];
        if (!folder.used) continue;
        std::set<std::string> ours;
        for (const StagedFile& file : staged_)
            if (file.folder == index) ours.insert(file.name);
        // A fresh opening has its own read position, and closedir can close it without giving up
        // the lock held through folder.fd.
        const int listing_fd = ::openat(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* listing = listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr;
        if (!listing) {
            // fdopendir takes over the descriptor only when it succeeds.
            if (listing_fd >= 0) ::close(listing_fd);
            continue;
        }
        size_t count = 0;
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            struct stat info {};
            if (!ours.count(name) && !IsTemporaryName(name) && name != kCommitJournalName &&
                ::fstatat(folder.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
                ++count;
        }
        ::closedir(listing);
        if (count > 0) others.emplace_back(folder.path, count);
    }
    return others;
}

std::vector<std::string> OutputBatch::Folders() const {
    std::vector<std::string> paths;
    for (const Folder& folder : folders_)
        if (folder.used) paths.push_back(folder.path);
    return paths;
}

}  // namespace qv::convert

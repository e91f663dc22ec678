/*
 * Puts a batch of output files in place so that they appear together or, where the file system
 * allows it, not at all. Open creates and locks the folders, Stage writes each file under a
 * temporary name beside its target, and Commit swaps the names; Abort, or the destructor of an
 * unfinished batch, removes the temporaries and the empty folders the run made. Alongside, a
 * global list of pending names lets RemovePendingOutput tidy up after an interrupt. Work goes
 * through folder descriptors, so a folder renamed meanwhile does not redirect it.
 */
#include "convert/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>

namespace qv::convert {
namespace {

// Names to remove when the run is interrupted: the temporaries being written
// and the folders this run made. A list that a signal handler can walk: a
// node is complete before it is linked in, and nodes go only when the run ends.
struct PendingNode {
    // Borrowed from the batch's folder, not owned: the descriptor has to stay open as long as the
    // node is active.
    int dirfd = -1;
    int flags = 0;  // 0 for a file, AT_REMOVEDIR for a folder
    // Cleared to retire a node without unlinking it, which would be unsafe while a handler may be
    // walking the list.
    volatile std::sig_atomic_t active = 1;
    // Held inside the node so that the handler needs no allocation or string code.
    char name[NAME_MAX + 1] = {};
    PendingNode* next = nullptr;
};
std::atomic<PendingNode*> pending_head{nullptr};
// A signal handler may touch an atomic only if it is lock-free; otherwise it could wait for a lock
// held by the code it interrupted.
static_assert(std::atomic<PendingNode*>::is_always_lock_free);

// Links the node in at the head, so the newest name comes first. Load and store are two steps, so
// nodes must be added from one thread at a time.
PendingNode* AddPending(int dirfd, const std::string& name, int flags) {
    auto* node = new PendingNode;
    node->dirfd = dirfd;
    node->flags = flags;
    std::snprintf(node->name, sizeof node->name, "%s", name.c_str());
    node->next = pending_head.load();
    pending_head.store(node);
    return node;
}

// The list is detached before the first delete, so a handler that runs during the loop finds it
// empty instead of meeting freed nodes.
void ClearPending() {
    PendingNode* node = pending_head.exchange(nullptr);
    while (node) {
        PendingNode* next = node->next;
        delete node;
        node = next;
    }
}

std::string Failure(const std::string& what, const std::string& path, int error) {
    return "cannot " + what + " " + path + ": " + std::strerror(error);
}

// Writes all bytes, going on after partial writes and interruptions.
bool WriteAll(int fd, std::span<const uint8_t> bytes, int& error) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// renameat2 with RENAME_EXCHANGE: both names stay, their files change places.
// Replacing a file this way spares the flush that some file systems make
// when a rename replaces a file.
constexpr unsigned kRenameExchange = 1u << 1;
int ExchangeAt(int dirfd, const std::string& a, const std::string& b) {
    return static_cast<int>(::syscall(SYS_renameat2, dirfd, a.c_str(), dirfd, b.c_str(), kRenameExchange));
}

// These codes mean that the kernel or the file system lacks the exchange, so Commit takes its
// fallback; other errors count as real failures.
bool ExchangeUnsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// The signals that would end a run; held back while the files change places.
class InterruptsHeld {
public:
    // Blocks the signals for the calling thread only. One that arrives meanwhile stays pending and
    // is delivered when the destructor restores the earlier mask.
    InterruptsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, signal_number);
        pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    ~InterruptsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

private:
    sigset_t before_{};
};

bool AllDigits(const std::string& text, size_t from, size_t to) {
    // An empty range is no number, so a name with nothing between two dots is not taken for a
    // temporary.
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Removes this program's temporary files from a folder (nothing else, and no link's target).
void SweepTemporaries(int fd) {
    // A second descriptor, because closedir closes the one it was given and `fd` must stay open to
    // keep the lock.
    const int listing_fd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_fd < 0) return;
    DIR* listing = ::fdopendir(listing_fd);
    if (!listing) {
        ::close(listing_fd);
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        struct stat info {};
        if (IsTemporaryName(name) && ::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode))
            ::unlinkat(fd, name.c_str(), 0);
    }
    ::closedir(listing);
}

// For a.dcm in process 4711 the first name is ".a.dcm.4711.0.part". The process number separates
// runs and the counter separates files within one. IsTemporaryName must accept this form, or
// leftovers would not be swept.
std::string TemporaryName(const std::string& name) {
    static std::atomic<unsigned> counter{0};
    return "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".part";
}

}  // namespace

std::string OutputPath(const std::string& template_path) {
    const size_t slash = template_path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : template_path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? template_path : template_path.substr(slash + 1);
    std::string path = folder + kOutputFolder + "/" + name;
    // The comparison is case-sensitive: "IM1" becomes "IM1.dcm", "a.dcm" stays, and "A.DCM"
    // becomes "A.DCM.dcm".
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".dcm") != 0) path += ".dcm";
    return path;
}

// Takes the name apart from the end: ".a.dcm.4711.0.part" loses ".part", then "0" and "4711" must
// be all digits.
bool IsTemporaryName(const std::string& name) {
    constexpr std::string_view kEnd = ".part";
    if (name.size() < 2 + kEnd.size() || name[0] != '.' ||
        name.compare(name.size() - kEnd.size(), kEnd.size(), kEnd) != 0)
        return false;
    const size_t counter_end = name.size() - kEnd.size();
    const size_t counter_dot = name.rfind('.', counter_end - 1);
    if (counter_dot == std::string::npos || counter_dot == 0 ||
        !AllDigits(name, counter_dot + 1, counter_end))
        return false;
    const size_t pid_dot = name.rfind('.', counter_dot - 1);
    // A dot position above 1 means that at least one character of a file name stands after the
    // leading dot; ".4711.0.part" is therefore refused.
    return pid_dot != std::string::npos && pid_dot > 1 && AllDigits(name, pid_dot + 1, counter_dot);
}

// The pending list goes before the descriptors are closed: its nodes refer to them, and a closed
// number may soon belong to another file.
OutputBatch::~OutputBatch() {
    if (!committed_) Abort();
    ClearPending();
    for (const Folder& folder : folders_) {
        if (folder.fd >= 0) ::close(folder.fd);  // the lock goes with it
        if (folder.parent_fd >= 0) ::close(folder.parent_fd);
    }
}

// Handles each distinct folder once: open the parent, create the folder if need be, open it
// without following a link, lock it, sweep it. It throws on the first failure; folders already in
// folders_ are then left to the destructor.
void OutputBatch::Open(const std::vector<std::string>& output_paths) {
    for (const std::string& output_path : output_paths) {
        const size_t slash = output_path.rfind('/');
        const std::string path = output_path.substr(0, slash == std::string::npos ? 0 : slash);
        if (std::any_of(folder_by_path_.begin(), folder_by_path_.end(),
                        [&](const auto& known) { return known.first == path; }))
            continue;
        const size_t parent_slash = path.rfind('/');
        const std::string leaf = parent_slash == std::string::npos ? path : path.substr(parent_slash + 1);
        std::string parent = parent_slash == std::string::npos ? "." : path.substr(0, parent_slash);
        // For "/New/a.dcm" the text before the folder's slash is empty, which means the root.
        if (parent.empty()) parent = "/";

        Folder folder;
        folder.path = path;
        folder.parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder.parent_fd < 0) throw std::runtime_error(Failure("open the folder", parent, errno));
        PendingNode* made = nullptr;
        // Undoes the current folder by hand, since it is not yet in folders_ and the destructor
        // would not know of it. The node is retired before its descriptor closes.
        auto fail = [&](const std::string& message) {
            if (made) {
                made->active = 0;
                ::unlinkat(folder.parent_fd, leaf.c_str(), AT_REMOVEDIR);
            }
            ::close(folder.parent_fd);
            if (folder.fd >= 0) ::close(folder.fd);
            throw std::runtime_error(message);
        };
        // Starts closed to others; the final mode is set below, once the folder is open. EEXIST is
        // no failure, but such a folder is not marked as created and so will not be removed.
        if (::mkdirat(folder.parent_fd, leaf.c_str(), 0700) == 0) {
            folder.created = true;
            made = AddPending(folder.parent_fd, leaf, AT_REMOVEDIR);
        } else if (errno != EEXIST) {
            fail(Failure("create the folder", path, errno));
        }
        folder.fd = ::openat(folder.parent_fd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder.fd < 0) {
            // Kept now because the fstatat below may overwrite errno.
            const int error = errno;
            struct stat info {};
            if (::fstatat(folder.parent_fd, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                !S_ISDIR(info.st_mode)) {
                fail(path + (S_ISLNK(info.st_mode) ? " is a link" : " is not a folder") +
                     ": the new files go only into a real folder of that name; move it away first");
            }
            fail(Failure("open the folder", path, error));
        }
        struct stat info {};
        if (::fstat(folder.fd, &info) != 0) fail(Failure("open the folder", path, errno));
        folder.device = info.st_dev;
        folder.inode = info.st_ino;
        if (folder.created) {
            // A new New_DICOM is no more open than the folder it stands in.
            struct stat parent_info {};
            // Copies the parent's permissions without the set-user-ID bit: 0755 stays 0755, 02775
            // keeps its group bit, and 04755 becomes 0755.
            if (::fstat(folder.parent_fd, &parent_info) == 0)
                ::fchmod(folder.fd, parent_info.st_mode & 07777 & ~mode_t{S_ISUID});
        }
        // The same folder under another name is one folder of the run.
        const auto same = std::find_if(folders_.begin(), folders_.end(), [&](const Folder& known) {
            return known.device == folder.device && known.inode == folder.inode;
        });
        // This has to come before the lock: flock treats two separate opens of one folder as
        // rivals even within a process, so the run would find itself in its own way.
        if (same != folders_.end()) {
            ::close(folder.fd);
            ::close(folder.parent_fd);
            folder_by_path_.emplace_back(path, static_cast<size_t>(same - folders_.begin()));
            continue;
        }
        if (::flock(folder.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            if (made) made->active = 0;  // the other run may already write into it: it stays
            made = nullptr;
            fail(path + " is in use by another conversion; nothing written (try again when it has finished)");
        }
        // Safe only after the lock is taken, as SweepTemporaries would otherwise delete what
        // another run is writing.
        SweepTemporaries(folder.fd);
        folder_by_path_.emplace_back(path, folders_.size());
        folders_.push_back(folder);
    }
}

// Splits the path the same way as Open does, so the text must match what Open was given; a folder
// it did not see is a logic_error.
size_t OutputBatch::FolderOf(const std::string& output_path, std::string& name) const {
    const size_t slash = output_path.rfind('/');
    const std::string path = output_path.substr(0, slash == std::string::npos ? 0 : slash);
    name = slash == std::string::npos ? output_path : output_path.substr(slash + 1);
    for (const auto& [known, index] : folder_by_path_)
        if (known == path) return index;
    throw std::logic_error("output folder not opened: " + path);
}

// Device and inode of whatever stands at the path, a link counting as itself and not its target.
// {0, 0} means that nothing could be found there.
std::pair<uint64_t, uint64_t> OutputBatch::IdentityAt(const std::string& output_path) const {
    std::string name;
    const Folder& folder = folders_[FolderOf(output_path, name)];
    struct stat info {};
    if (::fstatat(folder.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return {0, 0};
    return {info.st_dev, info.st_ino};
}

// Writes the bytes under a temporary name and leaves the target untouched until Commit. The result
// is empty on success, otherwise the reason; after a failed write the file is no longer staged.
std::string OutputBatch::Stage(const std::string& output_path, std::span<const uint8_t> bytes, mode_t mode) {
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
    // Only a name that is already taken leads to another try, and the counter in TemporaryName
    // makes each one different.
    for (int attempt = 0; attempt < 100 && file < 0; ++attempt) {
        temporary = TemporaryName(name);
        PendingNode* pending = AddPending(fd, temporary, 0);
        file = ::openat(fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file < 0) {
            const int error = errno;
            // The name was not created here, so an interrupt must not remove whatever carries it.
            pending->active = 0;
            if (error != EEXIST) return Failure("create", folders_[index].path + "/" + temporary, error);
        }
    }
    if (file < 0) return Failure("create", folders_[index].path + "/" + temporary, EEXIST);
    // Recorded before the write, so that Abort would find the file; a failed write takes the entry
    // out again.
    staged_.push_back({index, name, temporary});
    folders_[index].used = true;

    int error = 0;
    const bool written = WriteAll(file, bytes, error);
    // The final permissions come after the content, so until then only the owner can open the
    // file. The mask drops set-ID and sticky bits.
    if (written && ::fchmod(file, mode & 0777) != 0) error = errno;
    // Some file systems report a failed write only at close. An earlier error is kept, as it is
    // nearer the cause.
    if (::close(file) != 0 && written && error == 0) error = errno;
    if (!written || error != 0) {
        ::unlinkat(fd, temporary.c_str(), 0);
        staged_.pop_back();
        return Failure("write", output_path, error);
    }
    return {};
}

// Swaps the staged files in one by one and notes in `done` how each got there, because each way
// needs its own undoing. At the first failure the loop stops, the noted swaps are reversed and the
// function throws.
void OutputBatch::Commit() {
    enum class Way { kExchanged, kMoved, kBackedUp, kReplaced };
    struct Done {
        const StagedFile* file;
        Way way;
        std::string backup;
    };
    const InterruptsHeld held;
    std::vector<Done> done;
    done.reserve(staged_.size());
    std::string failure;
    for (const StagedFile& file : staged_) {
        const int fd = folders_[file.folder].fd;
        // After the exchange the temporary name holds the old file, which makes both undoing and
        // final removal simple.
        if (ExchangeAt(fd, file.temporary, file.name) == 0) {
            done.push_back({&file, Way::kExchanged, {}});
            continue;
        }
        int error = errno;
        // There is no file of that name to exchange with, so a plain rename is enough.
        if (error == ENOENT) {
            if (::renameat(fd, file.temporary.c_str(), fd, file.name.c_str()) == 0) {
                done.push_back({&file, Way::kMoved, {}});
                continue;
            }
            error = errno;
        } else if (ExchangeUnsupported(error)) {
            // Where the file system cannot exchange: keep the old file under a
            // second name, so that a failure further on can still bring it back.
            std::string backup = TemporaryName(file.name);
            // A hard link costs no copy: when the rename takes over the name, the old content
            // lives on under the backup name.
            const bool kept = ::linkat(fd, file.name.c_str(), fd, backup.c_str(), 0) == 0;
            if (::renameat(fd, file.temporary.c_str(), fd, file.name.c_str()) == 0) {
                done.push_back(
                    {&file, kept ? Way::kBackedUp : Way::kReplaced, kept ? backup : std::string()});
                continue;
            }
            error = errno;
            if (kept) ::unlinkat(fd, backup.c_str(), 0);
        }
        failure = Failure("put in place", folders_[file.folder].path + "/" + file.name, error);
        break;
    }

    if (!failure.empty()) {
        // Back to how the folders stood: the new files to their temporary names, the old ones back.
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            // Works from the last swap back to the first. Where a swap can be undone, the new file
            // ends up under its temporary name, where the Abort below removes it.
            const int fd = folders_[it->file->folder].fd;
            const char* temporary = it->file->temporary.c_str();
            const char* name = it->file->name.c_str();
            switch (it->way) {
                case Way::kExchanged:
                    // Exchanging a second time restores both names.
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
        Abort();
        throw std::runtime_error(failure + "; the folders keep what they held before");
    }
    // Old files are deleted only now that each new one is in place; up to here a failure could
    // still need them.
    for (const Done& d : done) {
        const int fd = folders_[d.file->folder].fd;
        if (d.way == Way::kExchanged) ::unlinkat(fd, d.file->temporary.c_str(), 0);  // now the old file
        if (d.way == Way::kBackedUp) ::unlinkat(fd, d.backup.c_str(), 0);
    }
    committed_ = true;
    // Runs while the signals are still held, so an interrupt delivered afterwards finds no names
    // to remove.
    ClearPending();
}

// Files go first, because a folder can be removed only when it is empty. Folders that existed
// before the run are left alone.
void OutputBatch::Abort() {
    for (const StagedFile& file : staged_) ::unlinkat(folders_[file.folder].fd, file.temporary.c_str(), 0);
    staged_.clear();
    for (const Folder& folder : folders_) {
        if (!folder.created) continue;
        const size_t slash = folder.path.rfind('/');
        const std::string leaf = slash == std::string::npos ? folder.path : folder.path.substr(slash + 1);
        ::unlinkat(folder.parent_fd, leaf.c_str(), AT_REMOVEDIR);  // only when empty
    }
    // Here it means that the batch is finished, so the destructor does not abort a second time.
    committed_ = true;
    ClearPending();
}

// Counts, per folder in use, the regular files that are neither staged here nor temporaries. It
// relies on staged_, which Commit keeps and Abort empties. A folder that cannot be listed is left
// out, as is one with a count of 0.
std::vector<std::pair<std::string, size_t>> OutputBatch::OtherFiles() const {
    std::vector<std::pair<std::string, size_t>> others;
    for (size_t index = 0; index < folders_.size(); ++index) {
        const Folder& folder = folders_[index];
        if (!folder.used) continue;
        std::set<std::string> ours;
        for (const StagedFile& file : staged_)
            if (file.folder == index) ours.insert(file.name);
        const int listing_fd = ::openat(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* listing = listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr;
        if (!listing) {
            if (listing_fd >= 0) ::close(listing_fd);
            continue;
        }
        size_t count = 0;
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            struct stat info {};
            if (!ours.count(name) && !IsTemporaryName(name) &&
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

// Fit for a signal handler: it uses just a lock-free load and unlinkat, and neither allocates nor
// frees. The list runs newest first, so temporaries go before the folder made earlier for them,
// which can then be removed if nothing else is in it.
void RemovePendingOutput() {
    for (PendingNode* node = pending_head.load(); node; node = node->next)
        if (node->active) ::unlinkat(node->dirfd, node->name, node->flags);
}

}  // namespace qv::convert

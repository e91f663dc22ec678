#include "output/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace qv::convert {
namespace {

// Names to remove when the run is interrupted: the temporaries being written
// and the folders this run made. A list that a signal handler can walk: a
// node is complete before it is linked in, and nodes go only when the run ends.
struct PendingNode {
    int dirfd = -1;
    int flags = 0;               // 0 for a file, AT_REMOVEDIR for a folder
    bool held_by_locks = false;  // a folder made by OutputFolderLocks, which removes the node itself
    volatile std::sig_atomic_t active = 1;
    char name[NAME_MAX + 1] = {};
    PendingNode* next = nullptr;
};
std::atomic<PendingNode*> pending_head{nullptr};
static_assert(std::atomic<PendingNode*>::is_always_lock_free);

PendingNode* AddPending(int dirfd, const std::string& name, int flags) {
    auto* node = new PendingNode;
    node->dirfd = dirfd;
    node->flags = flags;
    std::snprintf(node->name, sizeof node->name, "%s", name.c_str());
    node->next = pending_head.load();
    pending_head.store(node);
    return node;
}

// The signals that would end a run; held back while the files change places.
class InterruptsHeld {
public:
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

// Drops the nodes that `drop` picks; the rest stay on the list. No interrupt
// handler walks the list meanwhile.
template <typename Drop>
void DropPending(Drop drop) {
    const InterruptsHeld held;
    PendingNode* node = pending_head.exchange(nullptr);
    PendingNode* kept = nullptr;
    while (node) {
        PendingNode* next = node->next;
        if (drop(node)) {
            delete node;
        } else {
            node->next = kept;
            kept = node;
        }
        node = next;
    }
    pending_head.store(kept);
}

// The batch's names; the folders that locks made stay until the locks go.
void ClearPending() {
    DropPending([](const PendingNode* node) { return !node->held_by_locks; });
}

std::string Failure(const std::string& what, const std::string& path, int error) {
    std::string text = "cannot " + what + " " + path + ": " + std::strerror(error);
    // A run holds one or two descriptors per New_DICOM folder until its save is over.
    if (error == EMFILE) text += " (too many folders for this process's limit; raise it with ulimit -n)";
    return text;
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

bool ExchangeUnsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

bool AllDigits(const std::string& text, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Removes this program's temporary files from a folder (nothing else, and no link's target).
void SweepTemporaries(int fd) {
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
            S_ISREG(info.st_mode) && info.st_uid == ::geteuid())
            ::unlinkat(fd, name.c_str(), 0);
    }
    ::closedir(listing);
}

// The folders that an OutputFolderLocks of this process holds locked, as
// (device, inode), once per holder: a batch of this process opening one of
// them takes it without a second lock (which flock would refuse).
std::mutex held_mutex;
std::multiset<std::pair<uint64_t, uint64_t>> held_folders;
pid_t held_by = 0;  // a child made by fork holds none of them

bool HeldByThisProcess(uint64_t device, uint64_t inode) {
    const std::lock_guard guard(held_mutex);
    return held_by == ::getpid() && held_folders.count({device, inode}) > 0;
}

void (*commit_step_hook)(size_t) = nullptr;

// A folder of the run as opened: New_DICOM inside the template's folder,
// created when missing, never through a link.
struct OpenedFolder {
    std::string path, leaf;
    int parent_fd = -1, fd = -1;
    bool created = false;
    PendingNode* made = nullptr;  // on the interrupt list while this run may remove it
    uint64_t device = 0, inode = 0;

    // Closes it, removing the folder again if this run made it; then throws.
    [[noreturn]] void Fail(const std::string& message, bool remove_made = true) {
        if (made) {
            made->active = 0;
            if (remove_made) ::unlinkat(parent_fd, leaf.c_str(), AT_REMOVEDIR);
        }
        Close();
        throw std::runtime_error(message);
    }
    void Close() const {
        if (fd >= 0) ::close(fd);
        if (parent_fd >= 0) ::close(parent_fd);
    }
};

OpenedFolder OpenOutputFolder(const std::string& path, bool track_made) {
    const size_t parent_slash = path.rfind('/');
    OpenedFolder folder;
    folder.path = path;
    folder.leaf = parent_slash == std::string::npos ? path : path.substr(parent_slash + 1);
    std::string parent = parent_slash == std::string::npos ? "." : path.substr(0, parent_slash);
    if (parent.empty()) parent = "/";
    folder.parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder.parent_fd < 0) throw std::runtime_error(Failure("open the folder", parent, errno));
    if (::mkdirat(folder.parent_fd, folder.leaf.c_str(), 0700) == 0) {
        folder.created = true;
        if (track_made) folder.made = AddPending(folder.parent_fd, folder.leaf, AT_REMOVEDIR);
    } else if (errno != EEXIST) {
        folder.Fail(Failure("create the folder", path, errno));
    }
    folder.fd =
        ::openat(folder.parent_fd, folder.leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder.fd < 0) {
        const int error = errno;
        struct stat info {};
        if (::fstatat(folder.parent_fd, folder.leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISDIR(info.st_mode)) {
            folder.Fail(path + (S_ISLNK(info.st_mode) ? " is a link" : " is not a folder") +
                        ": the new files go only into a real folder of that name; move it away first");
        }
        folder.Fail(Failure("open the folder", path, error));
    }
    struct stat info {};
    if (::fstat(folder.fd, &info) != 0) folder.Fail(Failure("open the folder", path, errno));
    folder.device = info.st_dev;
    folder.inode = info.st_ino;
    if (folder.created) {
        // A new New_DICOM is no more open than the folder it stands in.
        struct stat parent_info {};
        if (::fstat(folder.parent_fd, &parent_info) == 0)
            ::fchmod(folder.fd, parent_info.st_mode & 07777 & ~mode_t{S_ISUID});
    } else {
        // Only a folder the run made is removed through its parent: one
        // descriptor per folder that was there already, so that a run over
        // many folders stays within the limit of open files.
        ::close(folder.parent_fd);
        folder.parent_fd = -1;
    }
    return folder;
}

// One name of a save being put in place, as its journal lists it.
struct JournalEntry {
    uint64_t inode = 0;  // of the new file
    std::string temporary, name;
};

// Version 2 names the temporaries as IsTemporaryName knows them; a journal of
// version 1, from an earlier build, names them as IsPreviousTemporaryName does.
constexpr std::string_view kJournalHead = "quorvane commit journal 2\n";
constexpr std::string_view kPreviousJournalHead = "quorvane commit journal 1\n";
constexpr std::string_view kJournalEnd = "end\n";

std::string JournalText(const std::vector<JournalEntry>& entries) {
    std::string text(kJournalHead);
    for (const JournalEntry& entry : entries) {
        text += std::to_string(entry.inode) + " " + std::to_string(entry.temporary.size()) + " " +
                std::to_string(entry.name.size()) + "\n" + entry.temporary + entry.name + "\n";
    }
    text += kJournalEnd;
    return text;
}

bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The entries of a complete journal; false for one cut short (its run was
// killed while writing it, before any file changed places) or not of our form.
bool ParseJournal(std::string_view text, std::vector<JournalEntry>& entries) {
    const bool previous = text.starts_with(kPreviousJournalHead);
    if (!previous && !text.starts_with(kJournalHead)) return false;
    const auto ours = previous ? IsPreviousTemporaryName : IsTemporaryName;
    size_t at = kJournalHead.size();
    while (text.substr(at) != kJournalEnd) {
        const size_t line_end = text.find('\n', at);
        if (line_end == std::string_view::npos) return false;
        unsigned long long inode = 0, temporary_size = 0, name_size = 0;
        char rest = 0;
        const std::string line(text.substr(at, line_end - at));
        if (std::sscanf(line.c_str(), "%llu %llu %llu%c", &inode, &temporary_size, &name_size, &rest) != 3)
            return false;
        at = line_end + 1;
        if (temporary_size > NAME_MAX || name_size > NAME_MAX ||
            text.size() - at < temporary_size + name_size + 1 ||
            text[at + temporary_size + name_size] != '\n')
            return false;
        JournalEntry entry;
        entry.inode = inode;
        entry.temporary = std::string(text.substr(at, temporary_size));
        entry.name = std::string(text.substr(at + temporary_size, name_size));
        if (!PlainName(entry.name) || !PlainName(entry.temporary) || !ours(entry.temporary) ||
            entry.name == kCommitJournalName)
            return false;
        entries.push_back(std::move(entry));
        at += temporary_size + name_size + 1;
    }
    return true;
}

bool ReadSmallFile(int dirfd, const char* name, std::string& text, int& error) {
    const int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > (64 << 20)) {
        ::close(fd);
        error = EINVAL;
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

// Finishes a save that a run killed while putting its files in place left in
// this folder (locked by the caller). It is rolled forward, not back: once
// the journal is complete, every new file of the save exists under its name
// or under its temporary name, so each name can be given exactly its new file
// (known by its inode), whichever way the killed run had come; rolling back
// could not be exact, since where the file system cannot exchange names an old
// file is already gone once its new one has replaced it. Doing it again after
// another kill is harmless: the journal goes last.
void FinishInterruptedSave(int fd, const std::string& path) {
    std::string text;
    int error = 0;
    if (!ReadSmallFile(fd, kCommitJournalName, text, error)) {
        if (error == ENOENT) return;
        throw std::runtime_error(
            path + "/" + kCommitJournalName +
            " cannot be read, so an interrupted save there cannot be finished: " + std::strerror(error));
    }
    std::vector<JournalEntry> entries;
    if (ParseJournal(text, entries)) {
        // First whether every name can have its new file: if not, nothing is touched.
        enum class Step { kNone, kMove, kExchange };
        std::vector<Step> steps;
        std::vector<std::string> lost;
        for (const JournalEntry& entry : entries) {
            struct stat at_name {};
            struct stat at_temporary {};
            const bool has_name = ::fstatat(fd, entry.name.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) == 0;
            const bool name_regular = has_name && S_ISREG(at_name.st_mode);
            // Only a file this program staged moves: a regular file of this
            // user, the inode listed, and no other name (never a hard link
            // to a file that lives elsewhere).
            const bool has_new =
                ::fstatat(fd, entry.temporary.c_str(), &at_temporary, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(at_temporary.st_mode) && at_temporary.st_ino == entry.inode &&
                at_temporary.st_uid == ::geteuid() && at_temporary.st_nlink == 1;
            if (name_regular && at_name.st_ino == entry.inode)
                steps.push_back(Step::kNone);
            else if (has_new && !has_name)
                steps.push_back(Step::kMove);
            else if (has_new && name_regular)
                steps.push_back(Step::kExchange);
            else
                lost.push_back(entry.name);
        }
        if (!lost.empty()) {
            const std::string which =
                lost.size() == 1 ? lost.front() + " has"
                                 : lost.front() + " and " + std::to_string(lost.size() - 1) + " more have";
            throw std::runtime_error(path +
                                     " holds a save that was interrupted while its files were put in " +
                                     "place and cannot be finished (" + which +
                                     " lost the new file): the folder mixes two series; move it away");
        }
        for (size_t i = 0; i < entries.size(); ++i) {
            const JournalEntry& entry = entries[i];
            bool done = true;
            if (steps[i] == Step::kMove) {
                done = ::renameat(fd, entry.temporary.c_str(), fd, entry.name.c_str()) == 0;
            } else if (steps[i] == Step::kExchange) {
                done = ExchangeAt(fd, entry.temporary, entry.name) == 0 ||
                       (ExchangeUnsupported(errno) &&
                        ::renameat(fd, entry.temporary.c_str(), fd, entry.name.c_str()) == 0);
            }
            if (!done) {
                throw std::runtime_error(Failure("finish the interrupted save in", path, errno) +
                                         "; the next run tries again");
            }
        }
        for (const JournalEntry& entry : entries)
            ::unlinkat(fd, entry.temporary.c_str(), 0);  // the old files
        ::fsync(fd);
    }
    ::unlinkat(fd, kCommitJournalName, 0);
    ::fsync(fd);
}

// The run token of this process: 16 hexadecimal digits drawn once (again in
// a child made by fork), so that no two runs, and no name a user gives a
// file, share the names of the temporaries.
std::string RunToken() {
    static std::mutex mutex;
    static pid_t drawn_by = 0;
    static std::string token;
    const std::lock_guard guard(mutex);
    if (drawn_by != ::getpid()) {
        std::random_device device;
        const uint64_t bits =
            (uint64_t{device()} << 32) ^ device() ^
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
        token = text;
        drawn_by = ::getpid();
    }
    return token;
}

// ".quorvane-<run token>-<counter>.part", whatever the output's name.
std::string TemporaryName() {
    static std::atomic<unsigned> counter{0};
    return std::string(kTemporaryPrefix) + RunToken() + "-" + std::to_string(counter++) + kTemporaryEnd;
}

}  // namespace

std::string OutputPath(const std::string& template_path) {
    const size_t slash = template_path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : template_path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? template_path : template_path.substr(slash + 1);
    std::string path = folder + kOutputFolder + "/" + name;
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".dcm") != 0) path += ".dcm";
    return path;
}

bool IsTemporaryName(const std::string& name) {
    const std::string_view text = name;
    const std::string_view prefix = kTemporaryPrefix, end = kTemporaryEnd;
    constexpr size_t kTokenDigits = 16;
    if (text.size() < prefix.size() + kTokenDigits + 2 + end.size() || !text.starts_with(prefix) ||
        !text.ends_with(end))
        return false;
    const std::string_view token = text.substr(prefix.size(), kTokenDigits);
    if (token.find_first_not_of("0123456789abcdef") != std::string_view::npos) return false;
    if (text[prefix.size() + kTokenDigits] != '-') return false;
    const std::string_view counter = text.substr(prefix.size() + kTokenDigits + 1,
                                                 text.size() - prefix.size() - kTokenDigits - 1 - end.size());
    return !counter.empty() && counter.size() <= 10 &&
           counter.find_first_not_of("0123456789") == std::string_view::npos &&
           (counter.size() == 1 || counter[0] != '0');
}

bool IsPreviousTemporaryName(const std::string& name) {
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
    return pid_dot != std::string::npos && pid_dot > 1 && AllDigits(name, pid_dot + 1, counter_dot);
}

OutputBatch::~OutputBatch() {
    if (!committed_) Abort();
    ClearPending();
    for (const Folder& folder : folders_) {
        if (folder.fd >= 0) ::close(folder.fd);  // the lock goes with it
        if (folder.parent_fd >= 0) ::close(folder.parent_fd);
    }
}

void OutputBatch::Open(const std::vector<std::string>& output_paths) {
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
        folder_by_path_.emplace_back(path, folders_.size());
        folders_.push_back(folder);
    }
}

OutputFolderLocks OutputBatch::LockFoldersFor(const std::vector<std::string>& template_paths) {
    OutputFolderLocks locks;
    std::vector<std::string> paths;
    for (const std::string& template_path : template_paths) {
        const std::string output_path = OutputPath(template_path);
        const std::string path = output_path.substr(0, output_path.rfind('/'));
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    }
    for (const std::string& path : paths) {
        // On the interrupt list while held: an interrupt during the import
        // removes a folder made here (it is still empty then).
        OpenedFolder opened = OpenOutputFolder(path, true);
        if (opened.made) opened.made->held_by_locks = true;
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
        if (::flock(opened.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            fail(path + " is in use by another conversion; nothing written (try again when it has finished)",
                 false);
        try {
            FinishInterruptedSave(opened.fd, path);
        } catch (const std::runtime_error& error) {
            fail(error.what(), true);
        }
        SweepTemporaries(opened.fd);
        {
            const std::lock_guard guard(held_mutex);
            if (held_by != ::getpid()) held_folders.clear();
            held_by = ::getpid();
            held_folders.insert({opened.device, opened.inode});
        }
        locks.held_.push_back(
            {path, opened.parent_fd, opened.fd, opened.created, opened.device, opened.inode, opened.made});
    }
    return locks;
}

OutputFolderLocks::OutputFolderLocks(OutputFolderLocks&& other) noexcept : held_(std::move(other.held_)) {
    other.held_.clear();
}

OutputFolderLocks& OutputFolderLocks::operator=(OutputFolderLocks&& other) noexcept {
    if (this != &other) {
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
        {
            const std::lock_guard guard(held_mutex);
            const auto it = held_folders.find({held.device, held.inode});
            if (held_by == ::getpid() && it != held_folders.end()) held_folders.erase(it);
        }
        if (held.created) {
            // Only when still empty: a save that went through keeps its folder.
            const size_t slash = held.path.rfind('/');
            const std::string leaf = slash == std::string::npos ? held.path : held.path.substr(slash + 1);
            ::unlinkat(held.parent_fd, leaf.c_str(), AT_REMOVEDIR);
        }
        ::close(held.fd);  // the lock goes with it
        if (held.parent_fd >= 0) ::close(held.parent_fd);
    }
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

void OutputBatch::SetCommitStepHookForTesting(void (*hook)(size_t in_place)) {
    commit_step_hook = hook;
}

size_t OutputBatch::FolderOf(const std::string& output_path, std::string& name) const {
    const size_t slash = output_path.rfind('/');
    const std::string path = output_path.substr(0, slash == std::string::npos ? 0 : slash);
    name = slash == std::string::npos ? output_path : output_path.substr(slash + 1);
    for (const auto& [known, index] : folder_by_path_)
        if (known == path) return index;
    throw std::logic_error("output folder not opened: " + path);
}

std::pair<uint64_t, uint64_t> OutputBatch::IdentityAt(const std::string& output_path) const {
    std::string name;
    const Folder& folder = folders_[FolderOf(output_path, name)];
    struct stat info {};
    if (::fstatat(folder.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return {0, 0};
    return {info.st_dev, info.st_ino};
}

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
    for (int attempt = 0; attempt < 100 && file < 0; ++attempt) {
        temporary = TemporaryName();
        PendingNode* pending = AddPending(fd, temporary, 0);
        file = ::openat(fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file < 0) {
            const int error = errno;
            pending->active = 0;
            if (error != EEXIST) return Failure("create", folders_[index].path + "/" + temporary, error);
        }
    }
    if (file < 0) return Failure("create", folders_[index].path + "/" + temporary, EEXIST);
    struct stat created {};
    ::fstat(file, &created);
    staged_.push_back({index, name, temporary, static_cast<uint64_t>(created.st_ino)});
    folders_[index].used = true;

    int error = 0;
    const bool written = WriteAll(file, bytes, error);
    if (written && ::fchmod(file, mode & 0777) != 0) error = errno;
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
    const size_t threads = std::min(kMaxThreads, files.size() / kFilesPerThread);
    std::atomic<size_t> next{0};
    const auto unlink_some = [&files, &next] {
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
    unlink_some();
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace

void OutputBatch::Commit() {
    enum class Way { kExchanged, kMoved, kBackedUp, kReplaced };
    struct Done {
        const StagedFile* file;
        Way way;
        std::string backup;
    };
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
            const int fd = folders_[it->file->folder].fd;
            const char* temporary = it->file->temporary.c_str();
            const char* name = it->file->name.c_str();
            switch (it->way) {
                case Way::kExchanged:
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
        RemoveJournals();
        Abort();
        throw std::runtime_error(failure + "; the folders keep what they held before");
    }
    if (commit_step_hook) commit_step_hook(done.size());
    std::vector<std::pair<int, const char*>> old_files;
    for (const Done& d : done) {
        const int fd = folders_[d.file->folder].fd;
        if (d.way == Way::kExchanged)
            old_files.emplace_back(fd, d.file->temporary.c_str());  // now the old file
        if (d.way == Way::kBackedUp) old_files.emplace_back(fd, d.backup.c_str());
    }
    UnlinkAll(old_files);
    RemoveJournals();
    committed_ = true;
    ClearPending();
}

void OutputBatch::WriteJournals() {
    for (size_t index = 0; index < folders_.size(); ++index) {
        std::vector<JournalEntry> entries;
        for (const StagedFile& file : staged_)
            if (file.folder == index) entries.push_back({file.inode, file.temporary, file.name});
        if (entries.empty()) continue;
        const Folder& folder = folders_[index];
        const std::string text = JournalText(entries);
        // Each step's failure leaves the folder as it was: no file has moved yet.
        ::unlinkat(folder.fd, kCommitJournalName,
                   0);  // a stray one, not of a killed save (that went at Open)
        const int fd = ::openat(folder.fd, kCommitJournalName,
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        int error = fd < 0 ? errno : 0;
        if (fd >= 0) {
            if (!WriteAll(fd, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, error) ||
                ::fsync(fd) != 0) {
                if (error == 0) error = errno;
            }
            if (::close(fd) != 0 && error == 0) error = errno;
        }
        if (error == 0 && ::fsync(folder.fd) != 0) error = errno;
        if (error != 0) {
            RemoveJournals();
            Abort();
            throw std::runtime_error(Failure("write", folder.path + "/" + kCommitJournalName, error) +
                                     "; the folders keep what they held before");
        }
    }
}

void OutputBatch::RemoveJournals() {
    for (const Folder& folder : folders_) {
        if (!folder.used) continue;
        ::unlinkat(folder.fd, kCommitJournalName, 0);
    }
}

void OutputBatch::Abort() {
    for (const StagedFile& file : staged_) ::unlinkat(folders_[file.folder].fd, file.temporary.c_str(), 0);
    staged_.clear();
    for (const Folder& folder : folders_) {
        if (!folder.created) continue;
        const size_t slash = folder.path.rfind('/');
        const std::string leaf = slash == std::string::npos ? folder.path : folder.path.substr(slash + 1);
        ::unlinkat(folder.parent_fd, leaf.c_str(), AT_REMOVEDIR);  // only when empty
    }
    committed_ = true;
    ClearPending();
}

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

void RemovePendingOutput() {
    for (PendingNode* node = pending_head.load(); node; node = node->next)
        if (node->active) ::unlinkat(node->dirfd, node->name, node->flags);
}

}  // namespace qv::convert

/*
 * Opens or creates the folder that new files go into, clears leftover temporary files from a
 * folder, and keeps a process-wide list of held folders. Folders are told apart by device and
 * inode, which OpenOutputFolder reads from the opened descriptor, so two spellings of one path
 * count as the same folder. The list is shared under one mutex and belongs to the process id
 * stored beside it.
 */
#include "output/output_folder.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

#include "output/folder_io.h"
#include "output/output_names.h"

namespace qv::convert::output_detail {

namespace {

std::mutex held_mutex;
// A multiset, because one folder may be noted twice: after a single ForgetHeld it still counts as
// held.
std::multiset<std::pair<uint64_t, uint64_t>> held_folders;
pid_t held_by = 0;  // a child made by fork holds none of them

}  // namespace

bool HeldByThisProcess(uint64_t device, uint64_t inode) {
    const std::lock_guard guard(held_mutex);
    return held_by == ::getpid() && held_folders.count({device, inode}) > 0;
}

void NoteHeld(uint64_t device, uint64_t inode) {
    const std::lock_guard guard(held_mutex);
    // After a fork the child inherits the parent's entries; they must go before held_by takes the
    // new id, or they would pass for the child's own.
    if (held_by != ::getpid()) held_folders.clear();
    held_by = ::getpid();
    held_folders.insert({device, inode});
}

void ForgetHeld(uint64_t device, uint64_t inode) {
    const std::lock_guard guard(held_mutex);
    const auto it = held_folders.find({device, inode});
    if (held_by == ::getpid() && it != held_folders.end()) held_folders.erase(it);
}

OpenedFolder OpenOutputFolder(const std::string& path, bool track_made) {
    const size_t parent_slash = path.rfind('/');
    OpenedFolder folder;
    folder.path = path;
    folder.leaf = parent_slash == std::string::npos ? path : path.substr(parent_slash + 1);
    // "a/b" splits into parent "a" and leaf "b"; a bare "b" has parent ".", and "/b" leaves an
    // empty parent, handled next.
    std::string parent = parent_slash == std::string::npos ? "." : path.substr(0, parent_slash);
    if (parent.empty()) parent.push_back('/');  // the root (assigning "/" trips GCC 12's -Wrestrict)
    folder.parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder.parent_fd < 0) throw std::runtime_error(Failure("open the folder", parent, errno));
    // Creating first and accepting EEXIST tells a new folder from an existing one without a
    // separate check that could go stale.
    if (::mkdirat(folder.parent_fd, folder.leaf.c_str(), 0700) == 0) {
        folder.created = true;
        if (track_made) folder.made = AddPending(folder.parent_fd, folder.leaf, AT_REMOVEDIR);
    } else if (errno != EEXIST) {
        folder.Fail(Failure("create the folder", path, errno));
    }
    folder.fd =
        ::openat(folder.parent_fd, folder.leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder.fd < 0) {
        // Kept because fstatat may overwrite errno before the message is built.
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
        // Set-user-ID is dropped, the other bits kept: a parent of 04755 gives 0755. If fstat
        // fails, the folder stays at 0700 or tighter.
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

void SweepTemporaries(int fd) {
    // Opening "." gives the listing its own read position and a descriptor closedir can close,
    // leaving the caller's fd untouched.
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
        // The name alone is not enough: links, folders and other users' files stay.
        if (IsTemporaryName(name) && ::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_uid == ::geteuid())
            ::unlinkat(fd, name.c_str(), 0);
    }
    ::closedir(listing);
}

}  // namespace qv::convert::output_detail

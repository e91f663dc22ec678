/*
 * Opens a regular file through POSIX calls, takes its size and stamp from the open descriptor, and
 * reads at given offsets. The constructor sets fd_ only once its checks pass, so a failed open
 * leaves the object closed with a reason in problem_, and ReadAt then returns 0.
 */
#include "dicom/read_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace qv::dicom {
namespace {
std::string SystemText(int error) {
    return std::generic_category().message(error);
}

FileStamp StampFrom(const struct stat& info) {
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
            static_cast<int64_t>(info.st_size),
            int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec,
            int64_t{info.st_ctim.tv_sec} * 1000000000 + info.st_ctim.tv_nsec};
}
}  // namespace

FileStamp StampOf(const std::string& path) {
    struct stat info {};
    // The default stamp's size of -1 marks a failed lookup; an empty file has size 0.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    return StampFrom(info);
}

ReadOnlyFile::ReadOnlyFile(const std::string& path) {
    // O_NONBLOCK keeps a named pipe from blocking the open; it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        problem_ = SystemText(errno);
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // The error text is taken before close, which may change errno.
        problem_ = SystemText(errno);
        ::close(fd);
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        problem_ = S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file";
        ::close(fd);
        return;
    }
    fd_ = fd;
    size_ = info.st_size;
    stamp_ = StampFrom(info);
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
}

size_t ReadOnlyFile::ReadAt(int64_t offset, uint8_t* dest, size_t count) const {
    if (fd_ < 0 || offset < 0) return 0;
    size_t done = 0;
    while (done < count) {
        const ssize_t got =
            ::pread(fd_, dest + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) problem_ = SystemText(errno);
        // Zero bytes means the end of the file: the loop stops with the shorter count and problem_
        // stays as it was.
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

}  // namespace qv::dicom

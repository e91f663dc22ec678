/*
 * Wraps the system calls on folders and files so that a failure reaches the caller as an error
 * number, which Failure can turn into a message. WriteAll and ReadSmallFile hand it back through a
 * reference set only when they return false. ExchangeAt leaves it in errno, so a caller must look
 * there before making another call.
 */
#include "output/folder_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv::convert::output_detail {

std::string Failure(const std::string& what, const std::string& path, int error) {
    std::string text = "cannot " + what + " " + path + ": " + std::strerror(error);
    // A run holds one or two descriptors per New_DICOM folder until its save is over.
    if (error == EMFILE) text += " (too many folders for this process's limit; raise it with ulimit -n)";
    return text;
}

bool WriteAll(int fd, std::span<const uint8_t> bytes, int& error) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        // A write may take only part: if 60 of 100 bytes went out, the next call starts at byte 60
        // with 40 left.
        done += static_cast<size_t>(n);
    }
    return true;
}

constexpr unsigned kRenameExchange = 1u << 1;
int ExchangeAt(int dirfd, const std::string& a, const std::string& b) {
    return static_cast<int>(::syscall(SYS_renameat2, dirfd, a.c_str(), dirfd, b.c_str(), kRenameExchange));
}

bool ExchangeUnsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

bool ReadSmallFile(int dirfd, const char* name, std::string& text, int& error) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; O_NOFOLLOW makes a link
    // in the last place fail.
    const int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > (64 << 20)) {
        ::close(fd);
        // Not ENOENT, so a caller cannot mistake an unsuitable file for an absent one.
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

}  // namespace qv::convert::output_detail

#include "output/flush_to_disk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qv::convert::output_detail {

namespace {

int (*flush_hook)(int) = nullptr;

int Retried(int (*flush)(int), int fd) {
    for (;;) {
        if (flush(fd) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

}  // namespace

void StartWriteback(int fd) {
    // Only a hint: where it is refused, the flush before the commit does it all.
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

int FlushFileSystem(int folder_fd) {
    if (flush_hook) return flush_hook(folder_fd);
    return Retried(::syncfs, folder_fd);
}

int FlushFolder(int folder_fd) {
    if (flush_hook) return flush_hook(folder_fd);
    return Retried(::fsync, folder_fd);
}

void SetFlushHookForTesting(int (*hook)(int fd)) {
    flush_hook = hook;
}

}  // namespace qv::convert::output_detail

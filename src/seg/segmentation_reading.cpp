#include "seg/segmentation_reading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace qv::seg {
namespace {

// How far into a file its SOP Class UID is looked for: the file meta and the
// first elements of the data set come before it.
constexpr size_t kClassSearchBytes = 16384;

SegmentationTest installed_test = nullptr;
SegmentationRead installed_read = nullptr;

}  // namespace

bool MayBeSegmentationFile(const std::string& path) {
    // Plain reads: a stream would set up its locale for a glance at 16 KB.
    // Only a regular file is read: a pipe's end (info /dev/stdout) would wait
    // for this very program, and a segmentation is read from files alone.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return false;
    }
    std::string head(kClassSearchBytes, '\0');
    size_t held = 0;
    while (held < head.size()) {
        const ssize_t n = ::read(fd, head.data() + held, head.size() - held);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        held += static_cast<size_t>(n);
    }
    ::close(fd);
    head.resize(held);
    return head.find(kSegmentationStorage) != std::string::npos;
}

void InstallSegmentationReader(SegmentationTest test, SegmentationRead read) {
    installed_test = test;
    installed_read = read;
}

bool IsSegmentation(const std::string& path) {
    return installed_test ? installed_test(path) : MayBeSegmentationFile(path);
}

Segmentation LoadSegmentation(const std::string& path) {
    if (!installed_read) throw std::runtime_error("this program does not read segmentations");
    return installed_read(path);
}

}  // namespace qv::seg

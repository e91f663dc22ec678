#include "convert/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace qv::convert {
namespace {

// The temporary file being written, for RemovePendingOutput; the flag says
// whether the buffer holds a name.
char pending_name[4096];
volatile std::sig_atomic_t pending = 0;

void SetPending(const std::string& name) {
    pending = 0;
    if (name.size() >= sizeof pending_name) return;  // too long to keep: left to the rename
    std::memcpy(pending_name, name.c_str(), name.size() + 1);
    pending = 1;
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

std::string WriteFileReplacing(const std::string& path, std::span<const uint8_t> bytes) {
    const std::filesystem::path target(path);
    std::error_code failed;
    if (target.has_parent_path()) {
        std::filesystem::create_directories(target.parent_path(), failed);
        if (failed)
            return "cannot create the folder " + target.parent_path().string() + ": " + failed.message();
    }

    // A hidden name in the same folder, so that the rename stays on one file system.
    static std::atomic<unsigned> counter{0};
    const std::string folder = target.has_parent_path() ? target.parent_path().string() + "/" : std::string();
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = folder + "." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                    std::to_string(counter++) + ".part";
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return Failure("create", temporary, errno);
    }
    if (fd < 0) return Failure("create", temporary, EEXIST);
    SetPending(temporary);

    int error = 0;
    const bool written = WriteAll(fd, bytes, error);
    if (::close(fd) != 0 && written) error = errno;
    if (written && error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    pending = 0;
    if (!written || error != 0) {
        ::unlink(temporary.c_str());
        return Failure("write", path, error);
    }
    return {};
}

void RemovePendingOutput() {
    if (pending) ::unlink(pending_name);
    pending = 0;
}

}  // namespace qv::convert

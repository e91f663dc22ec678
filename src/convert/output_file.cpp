#include "convert/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace qv::convert {
namespace {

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

    int error = 0;
    const bool written = WriteAll(fd, bytes, error);
    if (::close(fd) != 0 && written) error = errno;
    if (!written || error != 0) {
        ::unlink(temporary.c_str());
        return Failure("write", path, error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        ::unlink(temporary.c_str());
        return Failure("write", path, error);
    }
    return {};
}

}  // namespace qv::convert

/*
 * Keeps conversions out of the folders of a send with shared flock locks, one descriptor per
 * argument that opens. The constructor opens, locks and checks each folder in turn, and the
 * destructor closes the descriptors, which drops the locks.
 */
#include "cli/full/send_folder_holds.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "output/output_names.h"

namespace qv::cli {
namespace fs = std::filesystem;

namespace {

// "scans/a.dcm" gives "scans" and a bare "a.dcm" gives ".". A path that does not exist takes the
// same way, as the error code keeps is_directory from throwing.
std::string FolderToHold(const std::string& argument) {
    std::error_code error;
    if (fs::is_directory(argument, error)) return argument;
    const fs::path parent = fs::path(argument).parent_path();
    return parent.empty() ? "." : parent.string();
}

}  // namespace

SendFolderHolds::SendFolderHolds(const std::vector<std::string>& arguments) {
    try {
        for (const std::string& argument : arguments) {
            const std::string folder = FolderToHold(argument);
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) continue;  // the argument itself is refused when it is read
            // Recorded before the checks, so that the catch block closes this one too.
            fds_.push_back(fd);
            if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
                throw std::runtime_error("a conversion is writing into " + folder +
                                         "; send it once that is done");
            std::error_code error;
            if (fs::exists(fs::path(folder) / convert::kCommitJournalName, error))
                throw std::runtime_error(
                    folder +
                    " holds a save that a stopped run left half done; a conversion into it "
                    "finishes it first");
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the locks taken
        // so far are released here.
        for (const int fd : fds_) ::close(fd);
        throw;
    }
}

SendFolderHolds::~SendFolderHolds() {
    for (const int fd : fds_) ::close(fd);
}

}  // namespace qv::cli

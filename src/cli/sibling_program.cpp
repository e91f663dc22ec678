/*
 * Finds the running program's own folder and replaces the process with a program from there or
 * from the libexec folder. ExecSiblingProgram tries the two places in order and returns only if
 * neither started.
 */
#include "cli/sibling_program.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#ifndef QUORVANE_LIBEXEC_FROM_BIN
// A build may define its own path; it is joined to the program's folder, so it must be relative to
// that.
#define QUORVANE_LIBEXEC_FROM_BIN "../libexec/quorvane"
#endif

namespace qv::cli {
namespace {

// The folder of the running program, from the kernel (argv[0] may be anything).
std::string ProgramFolder() {
    std::vector<char> path(4096);
    // readlink adds no terminating null, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return {};
    std::string self(path.data(), static_cast<size_t>(n));
    const size_t slash = self.rfind('/');
    return slash == std::string::npos ? std::string{} : self.substr(0, slash);
}

}  // namespace

const char* SiblingFolderFromBin() {
    return QUORVANE_LIBEXEC_FROM_BIN;
}

int ExecSiblingProgram(const char* name, char* const* args) {
    const std::string folder = ProgramFolder();
    if (folder.empty()) return ENOENT;
    const std::string candidates[] = {folder + "/" + name,
                                      folder + "/" + QUORVANE_LIBEXEC_FROM_BIN + "/" + name};
    int error = ENOENT;
    for (const std::string& program : candidates) {
        // A candidate that cannot be executed is skipped without touching error, which stays
        // ENOENT unless an execv failed.
        if (::access(program.c_str(), X_OK) != 0) continue;
        ::execv(program.c_str(), args);
        error = errno;  // only reached when it could not be started
    }
    return error;
}

}  // namespace qv::cli

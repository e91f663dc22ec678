// `quorvane` with no arguments, or `quorvane gui`: the window lives in its own
// program, quorvane-gui, so that the commands without a window start without
// loading Qt. It is looked for beside this program (a build folder) and in the
// installation's libexec folder, and replaces this process.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"

#ifndef QUORVANE_GUI_FROM_BIN
#define QUORVANE_GUI_FROM_BIN "../libexec/quorvane"
#endif

namespace qv::cli {
namespace {

constexpr const char* kGuiProgram = "quorvane-gui";

// The folder of the running program, from the kernel (argv[0] may be anything).
std::string ProgramFolder() {
    std::vector<char> path(4096);
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return {};
    std::string self(path.data(), static_cast<size_t>(n));
    const size_t slash = self.rfind('/');
    return slash == std::string::npos ? std::string{} : self.substr(0, slash);
}

}  // namespace

int LaunchWindow(int argc, char** argv, int first_option) {
    const std::string folder = ProgramFolder();
    const std::string candidates[] = {folder + "/" + kGuiProgram,
                                      folder + "/" + QUORVANE_GUI_FROM_BIN + "/" + kGuiProgram};
    // The window's program sees this program's name and the window's options.
    std::vector<char*> args{argv[0]};
    for (int i = first_option; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    int error = ENOENT;
    for (const std::string& gui : candidates) {
        if (folder.empty() || ::access(gui.c_str(), X_OK) != 0) continue;
        ::execv(gui.c_str(), args.data());
        error = errno;  // only reached when it could not be started
    }
    std::fprintf(stderr,
                 "quorvane: the window is not available (%s: %s, beside this program or in %s); "
                 "'quorvane convert', 'info', 'render' and 'demo' work without it\n",
                 kGuiProgram, std::strerror(error), QUORVANE_GUI_FROM_BIN);
    return 2;
}

}  // namespace qv::cli

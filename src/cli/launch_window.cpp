// `quorvane` with no arguments, or `quorvane gui`: the window lives in its own
// program, quorvane-gui, so that the commands without a window start without
// loading Qt. It is looked for beside this program (a build folder) and in the
// installation's libexec folder, and replaces this process.
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/commands.h"
#include "cli/sibling_program.h"

namespace qv::cli {
namespace {

constexpr const char* kGuiProgram = "quorvane-gui";

}  // namespace

int LaunchWindow(int argc, char** argv, int first_option) {
    // The window's program sees this program's name and the window's options.
    std::vector<char*> args{argv[0]};
    for (int i = first_option; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    const int error = ExecSiblingProgram(kGuiProgram, args.data());
    std::fprintf(stderr,
                 "quorvane: the window is not available (%s: %s, beside this program or in %s); "
                 "'quorvane convert', 'info', 'render' and 'demo' work without it\n",
                 kGuiProgram, std::strerror(error), SiblingFolderFromBin());
    return 2;
}

}  // namespace qv::cli

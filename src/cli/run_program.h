// `quorvane COMMAND ARGS...` for one program's set of commands: the light
// `quorvane` and the full program share it. No arguments or `gui` start the
// window; `help`, `--help` and `--version` answer here.
#pragma once

#include <span>
#include <string_view>

namespace qv::cli {

struct NamedCommand {
    std::string_view name;
    int (*run)(int argc, char** argv);  // sees its own name as argv[0]
};

// Runs the command and returns the exit status: non-zero as well when its
// output did not reach stdout.
int RunProgram(int argc, char** argv, std::span<const NamedCommand> commands);

}  // namespace qv::cli

#include "cli/run_program.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/command_help.h"
#include "cli/commands.h"
#include "cli/terminal_text.h"

namespace qv::cli {
namespace {

// A command whose output did not reach its file (a full disk, a closed
// descriptor) has failed, whatever else it did: the caller would read a cut
// report as a whole one.
int WithOutputWritten(const std::string& program, int status) {
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    const int error = errno;
    PutLine(program + ": cannot write the output" +
                (error != 0 ? std::string(": ") + std::strerror(error) : std::string()),
            stderr);
    return status != 0 ? status : 1;
}

const NamedCommand* Find(std::span<const NamedCommand> commands, std::string_view name) {
    for (const NamedCommand& command : commands)
        if (command.name == name) return &command;
    return nullptr;
}

// Runs `quorvane COMMAND --help`, for `quorvane help COMMAND`.
int RunHelpOf(std::span<const NamedCommand> commands, std::string_view command) {
    if (command == "gui") {
        PrintGuiHelp(stdout);
        return 0;
    }
    std::string name(command);
    if (const NamedCommand* found = Find(commands, command)) {
        std::string help = "--help";
        char* argv[] = {name.data(), help.data(), nullptr};
        return found->run(2, argv);
    }
    if (command == "help") {
        PrintUsage(stdout);
        return 0;
    }
    PutLine("quorvane help: unknown command '" + name + "'", stderr);
    PrintUsage(stderr);
    return 2;
}

bool IsHelp(std::string_view arg) {
    return arg == "-h" || arg == "--help";
}

int RunCommand(int argc, char** argv, std::span<const NamedCommand> commands) {
    if (argc < 2) return LaunchWindow(argc, argv, 1);
    const std::string_view command = argv[1];
    if (command == "gui") {
        // The window's options are listed even where the window is not built.
        if (argc > 2 && IsHelp(argv[2])) return RunHelpOf(commands, command);
        return LaunchWindow(argc, argv, 2);
    }
    // Each subcommand sees its own name as argv[0].
    if (const NamedCommand* found = Find(commands, command)) return found->run(argc - 1, argv + 1);
    if (command == "-V" || command == "--version") {
        PrintVersion(stdout);
        return 0;
    }
    if (command == "help" && argc > 2) {
        if (argc > 3) {
            PutLine("quorvane help: one command at a time", stderr);
            return 2;
        }
        return RunHelpOf(commands, argv[2]);
    }
    if (IsHelp(command) || command == "help") {
        PrintUsage(stdout);
        return 0;
    }
    PutLine("quorvane: unknown command '" + std::string(command) + "'", stderr);
    PrintUsage(stderr);
    return 2;
}

}  // namespace

int RunProgram(int argc, char** argv, std::span<const NamedCommand> commands) {
    const int status = RunCommand(argc, argv, commands);
    const std::string_view command = argc < 2 ? "gui" : argv[1];
    const bool named = Find(commands, command) != nullptr;
    return WithOutputWritten(named ? "quorvane " + std::string(command) : "quorvane", status);
}

}  // namespace qv::cli

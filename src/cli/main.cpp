// Entry point: with no arguments (or "gui") the window opens (its own program,
// started from here); otherwise the first argument names a subcommand that
// does the same job without a display, and Qt is never loaded.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "app/heap_tuning.h"
#include "cli/command_help.h"
#include "cli/commands.h"
#include "cli/terminal_text.h"
#include "output/open_file_limit.h"

namespace {

// A command whose output did not reach its file (a full disk, a closed
// descriptor) has failed, whatever else it did: the caller would read a cut
// report as a whole one.
int WithOutputWritten(const std::string& program, int status) {
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    const int error = errno;
    qv::cli::PutLine(program + ": cannot write the output" +
                         (error != 0 ? std::string(": ") + std::strerror(error) : std::string()),
                     stderr);
    return status != 0 ? status : 1;
}

// Runs `quorvane COMMAND --help`, for `quorvane help COMMAND`.
int RunHelpOf(std::string_view command) {
    if (command == "gui") {
        qv::cli::PrintGuiHelp(stdout);
        return 0;
    }
    std::string name(command);
    std::string help = "--help";
    char* argv[] = {name.data(), help.data(), nullptr};
    if (command == "info") return qv::cli::RunInfo(2, argv);
    if (command == "render") return qv::cli::RunRender(2, argv);
    if (command == "convert") return qv::cli::RunConvert(2, argv);
    if (command == "demo") return qv::cli::RunDemo(2, argv);
    if (command == "seg") return qv::cli::RunSeg(2, argv);
    if (command == "send") return qv::cli::RunSend(2, argv);
    if (command == "echo") return qv::cli::RunEcho(2, argv);
    if (command == "help") {
        qv::cli::PrintUsage(stdout);
        return 0;
    }
    qv::cli::PutLine("quorvane help: unknown command '" + name + "'", stderr);
    qv::cli::PrintUsage(stderr);
    return 2;
}

bool IsHelp(std::string_view arg) {
    return arg == "-h" || arg == "--help";
}

int RunCommand(int argc, char** argv) {
    if (argc < 2) return qv::cli::LaunchWindow(argc, argv, 1);
    const std::string_view command = argv[1];
    // Each subcommand sees its own name as argv[0].
    const int sub_argc = argc - 1;
    char** sub_argv = argv + 1;
    if (command == "gui") {
        // The window's options are listed even where the window is not built.
        if (argc > 2 && IsHelp(argv[2])) return RunHelpOf(command);
        return qv::cli::LaunchWindow(argc, argv, 2);
    }
    if (command == "info") return qv::cli::RunInfo(sub_argc, sub_argv);
    if (command == "render") return qv::cli::RunRender(sub_argc, sub_argv);
    if (command == "convert") return qv::cli::RunConvert(sub_argc, sub_argv);
    if (command == "demo") return qv::cli::RunDemo(sub_argc, sub_argv);
    if (command == "seg") return qv::cli::RunSeg(sub_argc, sub_argv);
    if (command == "send") return qv::cli::RunSend(sub_argc, sub_argv);
    if (command == "echo") return qv::cli::RunEcho(sub_argc, sub_argv);
    if (command == "-V" || command == "--version") {
        qv::cli::PrintVersion(stdout);
        return 0;
    }
    if (command == "help" && argc > 2) {
        if (argc > 3) {
            qv::cli::PutLine("quorvane help: one command at a time", stderr);
            return 2;
        }
        return RunHelpOf(argv[2]);
    }
    if (IsHelp(command) || command == "help") {
        qv::cli::PrintUsage(stdout);
        return 0;
    }
    qv::cli::PutLine("quorvane: unknown command '" + std::string(command) + "'", stderr);
    qv::cli::PrintUsage(stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    qv::KeepPerFileBuffersInTheHeap();
    qv::convert::RaiseOpenFileLimit();
    const int status = RunCommand(argc, argv);
    const std::string_view command = argc < 2 ? "gui" : argv[1];
    const bool named = command == "info" || command == "render" || command == "convert" ||
                       command == "demo" || command == "seg" || command == "send" || command == "echo";
    return WithOutputWritten(named ? "quorvane " + std::string(command) : "quorvane", status);
}

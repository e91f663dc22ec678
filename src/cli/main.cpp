// Entry point: with no arguments (or "gui") the window opens (its own program,
// started from here); otherwise the first argument names a subcommand that
// does the same job without a display, and Qt is never loaded.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "app/heap_tuning.h"
#include "cli/commands.h"
#include "cli/terminal_text.h"
#include "output/open_file_limit.h"

namespace {

void PrintUsage(std::FILE* out) {
    std::fputs(
        "usage: quorvane [gui [--screenshot FILE.png ...]]\n"
        "       quorvane info [--json] FILE...\n"
        "       quorvane render --nifti FILE | --dicom FILE... [options] -o OUT.png\n"
        "       quorvane convert [--nifti FILE] [options] DICOM...\n"
        "       quorvane demo [DIR]\n",
        out);
}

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

int RunCommand(int argc, char** argv) {
    if (argc < 2) return qv::cli::LaunchWindow(argc, argv, 1);
    const std::string_view command = argv[1];
    // Each subcommand sees its own name as argv[0].
    const int sub_argc = argc - 1;
    char** sub_argv = argv + 1;
    if (command == "gui") return qv::cli::LaunchWindow(argc, argv, 2);
    if (command == "info") return qv::cli::RunInfo(sub_argc, sub_argv);
    if (command == "render") return qv::cli::RunRender(sub_argc, sub_argv);
    if (command == "convert") return qv::cli::RunConvert(sub_argc, sub_argv);
    if (command == "demo") return qv::cli::RunDemo(sub_argc, sub_argv);
    if (command == "-h" || command == "--help" || command == "help") {
        PrintUsage(stdout);
        return 0;
    }
    qv::cli::PutLine("quorvane: unknown command '" + std::string(command) + "'", stderr);
    PrintUsage(stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    qv::KeepPerFileBuffersInTheHeap();
    qv::convert::RaiseOpenFileLimit();
    const int status = RunCommand(argc, argv);
    const std::string_view command = argc < 2 ? "gui" : argv[1];
    const bool named = command == "info" || command == "render" || command == "convert" || command == "demo";
    return WithOutputWritten(named ? "quorvane " + std::string(command) : "quorvane", status);
}

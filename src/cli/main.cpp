// Entry point: with no arguments (or "gui") the window opens (its own program,
// started from here); otherwise the first argument names a subcommand that
// does the same job without a display, and Qt is never loaded.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "app/heap_tuning.h"
#include "cli/commands.h"
#include "cli/terminal_text.h"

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

}  // namespace

int main(int argc, char** argv) {
    qv::KeepPerFileBuffersInTheHeap();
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

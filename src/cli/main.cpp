// quorvane: with no arguments (or "gui") the window opens (its own program,
// started from here); otherwise the first argument names a subcommand that
// does the same job without a display, and Qt is never loaded. This program
// holds the commands that do without the DICOM toolkit and never loads it:
// one that needs it runs in the full program instead (full_program.h).
#include "app/heap_tuning.h"
#include "cli/commands.h"
#include "cli/full_program.h"
#include "cli/run_program.h"
#include "output/open_file_limit.h"

int main(int argc, char** argv) {
    if (qv::cli::NeedsFullProgram(argc, argv)) return qv::cli::RunFullProgram(argc, argv);
    qv::KeepPerFileBuffersInTheHeap();
    qv::convert::RaiseOpenFileLimit();
    static constexpr qv::cli::NamedCommand kCommands[] = {
        {"info", qv::cli::RunInfo}, {"render", qv::cli::RunRender}, {"convert", qv::cli::RunConvert}};
    return qv::cli::RunProgram(argc, argv, kCommands);
}

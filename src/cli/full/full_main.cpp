// quorvane-full: every command of the command line, the ones on the DICOM
// toolkit (DCMTK) included. `quorvane` starts it in its place, with the same
// arguments, for a command that needs the toolkit (cli/full_program.h).
#include "app/heap_tuning.h"
#include "cli/commands.h"
#include "codec/toolkit_codecs.h"
#include "cli/run_program.h"
#include "output/open_file_limit.h"
#include "seg/seg_reader.h"

int main(int argc, char** argv) {
    qv::KeepPerFileBuffersInTheHeap();
    qv::convert::RaiseOpenFileLimit();
    qv::seg::UseToolkitReader();
    qv::codec::UseToolkitCodecs();
    static constexpr qv::cli::NamedCommand kCommands[] = {
        {"info", qv::cli::RunInfo}, {"render", qv::cli::RunRender}, {"convert", qv::cli::RunConvertAndSend},
        {"demo", qv::cli::RunDemo}, {"seg", qv::cli::RunSeg},       {"send", qv::cli::RunSend},
        {"echo", qv::cli::RunEcho}};
    return qv::cli::RunProgram(argc, argv, kCommands);
}

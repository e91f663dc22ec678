// quorvane-gui: the window's own program, which `quorvane` (no arguments, or
// `gui`) starts in its place. Kept apart so that the other commands never load Qt.
#include "app/heap_tuning.h"
#include "cli/commands.h"

int main(int argc, char** argv) {
    qv::KeepPerFileBuffersInTheHeap();
    return qv::cli::RunGui(argc, argv);
}

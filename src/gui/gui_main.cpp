// quorvane-gui: the window's own program, which `quorvane` (no arguments, or
// `gui`) starts in its place. Kept apart so that the other commands never load Qt.
#include "cli/commands.h"

int main(int argc, char** argv) {
    return qv::cli::RunGui(argc, argv);
}

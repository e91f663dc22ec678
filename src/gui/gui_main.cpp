// quorvane-gui: the window's own program, which `quorvane` (no arguments, or
// `gui`) starts in its place. Kept apart so that the other commands never load Qt.
#include "app/heap_tuning.h"
#include "codec/toolkit_codecs.h"
#include "gui/run_gui.h"
#include "output/open_file_limit.h"
#include "seg/seg_reader.h"

int main(int argc, char** argv) {
    qv::KeepPerFileBuffersInTheHeap();
    qv::convert::RaiseOpenFileLimit();
    qv::seg::UseToolkitReader();  // segmentations chosen with "Open DICOM" are drawn
    qv::codec::UseToolkitCodecs();  // and compressed templates read
    return qv::gui::RunGui(argc, argv);
}

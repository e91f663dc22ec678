/*
 * Holds help and version texts as string literals built into the program and writes each with a
 * single fputs to the stream the caller picks. That choice lets the same text serve as an answer
 * on stdout or follow an error on stderr. The functions share no state and need no order of calls;
 * the version is fixed when this file is compiled.
 */
#include "cli/command_help.h"

#ifndef QUORVANE_VERSION
// Applies when the build passes no version; the version line then reads "quorvane unknown".
#define QUORVANE_VERSION "unknown"
#endif

namespace qv::cli {

// The literal pieces are joined by the compiler, and a printed row ends only where a piece holds
// \n. The gui row, for instance, is made of two pieces, the second being just "default)". An edit
// that drops a \n therefore runs two rows together.
void PrintUsage(std::FILE* out) {
    std::fputs(
        "usage: quorvane [COMMAND] [OPTION...]\n"
        "Puts a processed NIfTI volume back into its DICOM study as a new series.\n"
        "\n"
        "Commands:\n"
        "  gui      open the window that shows the NIfTI volume beside its DICOM series and saves it (the "
        "default)\n"
        "  convert  write a NIfTI volume into its DICOM series as a new series in New_DICOM, without a "
        "window\n"
        "  seg      write a label map as a DICOM Segmentation object of its series, in SEG (and send it)\n"
        "  info     show what a DICOM file holds and whether a conversion would use it as a template\n"
        "  render   draw the window's NIfTI or DICOM view into a PNG picture, without a display\n"
        "  demo     write a sample study and convert it, to try the program\n"
        "  send     send DICOM files or folders to a PACS (C-STORE)\n"
        "  echo     check the connection to a PACS (C-ECHO)\n"
        "  help     show this help, or with a COMMAND that command's options\n"
        "\n"
        "Options:\n"
        "  -h, --help     show this help\n"
        "  -V, --version  show the version\n"
        "\n"
        "'quorvane help COMMAND' or 'quorvane COMMAND --help' lists the options of a command.\n",
        out);
}

// The column of the descriptions is kept by hand with spaces, and quotation marks inside the text
// need a backslash. The text goes through fputs, not a printf format, so a percent sign could be
// added as it is.
void PrintGuiHelp(std::FILE* out) {
    std::fputs(
        "usage: quorvane gui [OPTION...]\n"
        "Opens the window; the options fill it as its buttons would, in this order.\n"
        "\n"
        "Options:\n"
        "  --nifti FILE          open the NIfTI volume, as \"Open NifTI\" does\n"
        "  --nifti-volume T      volume T (from 1) of a 4-D NIfTI file, opened now or later\n"
        "  --dicom FILE...       open the DICOM files or folders, as \"Open DICOM\" does\n"
        "  --seg SEG.dcm         a segmentation of that series, drawn over the DICOM view\n"
        "  --swap-si             reverse the NIfTI slice order, as \"Swap SI\" does\n"
        "  --slice N             show slice N (from 1)\n"
        "  --wl LEVEL            window level\n"
        "  --ww WIDTH            window width\n"
        "  --geometry MODE       auto (the default) places the NIfTI volume by geometry; ignore takes it as "
        "loaded\n"
        "  --exact               \"Save DICOM\" writes nothing unless every value is stored exactly\n"
        "  --allow-partial       \"Save DICOM\" writes the slices that have a template when skipped files\n"
        "                        leave others without one (refused otherwise)\n"
        "  --series-description TEXT  the description \"Save DICOM\" writes into the new series\n"
        "  --window LEVEL/WIDTH  the Window Center and Width \"Save DICOM\" writes (as 40/400)\n"
        "  --keep-image-type     \"Save DICOM\" keeps the templates' Image Type (by default it says "
        "DERIVED)\n"
        "  --output-folder NAME  \"Save DICOM\" writes into the folder NAME beside each file, not New_DICOM\n"
        "  --transfer-syntax explicit|keep  \"Save DICOM\" writes a compressed template's new file\n"
        "                        uncompressed (explicit) or in its own lossless syntax (keep)\n"
        "  --no-sync             \"Save DICOM\" reports the files without waiting until they are on disk\n"
        "  --screenshot FILE.png draw the window into a picture and quit, without a display\n"
        "  --quit-after-ms MS    close the window after MS milliseconds\n"
        "  -h, --help            show this help\n",
        out);
}

void PrintVersion(std::FILE* out) {
    // The macro is pasted between two literals by the compiler, so its definition has to be a
    // quoted string itself. A bare 1.2 from the build would not compile here.
    std::fputs("quorvane " QUORVANE_VERSION "\n", out);
}

}  // namespace qv::cli

// The options of `quorvane gui`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pipeline/series_labels.h"

namespace qv::gui {

struct GuiOptions {
    std::string screenshot;            // PNG of the client area to write, then exit
    std::string nifti;                 // loaded as "Open NifTI" would
    std::optional<int> nifti_volume;   // the volume of a 4-D NIfTI file "Open NifTI" loads, from 1
    std::vector<std::string> dicom;    // imported as "Open DICOM" would
    std::string segmentation;          // chosen with them, drawn over the DICOM view
    bool swap_si = false;              // "Swap SI" clicked after the loads
    bool place_by_geometry = true;     // --geometry auto (the default) or ignore, as for convert
    bool exact = false;                // "Save DICOM" refuses values it cannot store exactly
    bool allow_partial = false;        // "Save DICOM" leaves out slices no usable template takes
    convert::SeriesLabels labels;      // Image Type, description, window, output folder of "Save DICOM"
    bool no_sync = false;              // "Save DICOM" does not wait until the files are on disk
    std::optional<int> slice;          // slice to show, counted from 1 as the slice edit does
    std::string level, width;          // typed into both sides' window edits before the loads
    std::optional<int> quit_after_ms;  // closes the window after this long
    bool help = false;
};

// Parses argv[1..argc-1]; on a bad command line returns nothing and sets error.
std::optional<GuiOptions> ParseGuiOptions(int argc, const char* const* argv, std::string* error);

extern const char* const kGuiUsage;

}  // namespace qv::gui

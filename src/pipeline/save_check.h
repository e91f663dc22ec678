// Whether a NIfTI volume may be written into a DICOM series, decided in one
// place for the window's "Save DICOM" and for `quorvane convert`, so that both
// refuse the same volumes with the same words. The decision is a list of
// checks tried in order; the first that applies gives the refusal.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "nifti/nifti_geometry.h"
#include "pipeline/series_labels.h"
#include "series/placement.h"
#include "series/series_import.h"

namespace qv::convert {

// How every refusal of a save begins.
inline constexpr const char* kNothingWritten = "nothing written: ";

// What the decision looks at, as a driver knows it once both sides are loaded.
struct SaveCheck {
    NiftiGeometry nifti;                   // the file's size (columns, rows, slices) and orientation
    const Placement* placement = nullptr;  // the placement by geometry; null when taken as loaded by choice
    bool reversed = false;                 // "Swap SI" / --swap-si
    SeriesGeometry series;                 // the stored image and the square slice it sits in
    int32_t slices = 0;                    // of the DICOM volume
    bool mosaic = false;                   // the series' Image Type says MOSAIC
};

// The refusal, beginning "nothing written: ", or the empty text when the
// volume may be written.
std::string SaveRefusal(const SaveCheck& check);

// A volume taken as loaded fits the series when it has the series' square
// slices (as the window shows the series) or its stored images' own columns
// and rows, and as many slices.
bool SizesAgreeAsLoaded(const std::array<int32_t, 3>& dims, const SeriesGeometry& series, int32_t slices);

// Where a volume of that size taken as loaded goes in the square slice: the
// square itself, or the stored image's place in it.
SliceLayout AsLoadedLayout(const std::array<int32_t, 3>& dims, const SeriesGeometry& series);

// Where the templates keep one element that a chosen value goes into: the
// shortest value met and its file, and the first template without the element.
struct ValueRoom {
    int64_t room = -1;  // -1: no template has the element
    std::string shortest_file;
    std::string missing_file;
    // Notes one template's value length, -1 when it has no such element.
    void Note(int64_t length, const std::string& file);
};

// The refusal of a chosen Series Description or window that some template
// cannot hold in place (beginning "nothing written: "), or the empty text.
std::string DescriptionRefusal(const std::string& description, const ValueRoom& room);
std::string WindowRefusal(const WindowChoice& window, const ValueRoom& center, const ValueRoom& width);

}  // namespace qv::convert

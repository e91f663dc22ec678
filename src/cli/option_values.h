// The checks of option values that several commands share; each throws
// UsageError with the line the user sees.
#pragma once

#include <cstdint>
#include <string>

#include "cli/argument_reader.h"

namespace qv::cli {

// --nifti-volume: a volume counted from 1.
int32_t NiftiVolumeOption(const std::string& text);

// --series-number: a whole number from 0 to the largest series number, read
// as the window's edit is read at "Save DICOM".
void CheckSeriesNumberOption(const std::string& text);

// --geometry: auto or ignore.
void CheckGeometryOption(const std::string& text);

}  // namespace qv::cli

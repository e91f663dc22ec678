// Where a new file of the series goes, and writing it so that no reader ever
// sees it half-written.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qv::convert {

inline constexpr const char* kOutputFolder = "New_DICOM";

// The template's folder, then New_DICOM, then the template's file name, with
// ".dcm" appended unless the name already ends in ".dcm" (case counts: IM1
// and IM1.dcm give IM1.dcm, IM1.DCM gives IM1.DCM.dcm).
std::string OutputPath(const std::string& template_path);

// Creates the output's folder with its missing parents, writes bytes to a
// fresh temporary file beside the output and renames it into place, replacing
// an older file of that name. Returns the empty text, or why it failed (the
// temporary file is then removed and an older output is left as it was).
std::string WriteFileReplacing(const std::string& path, std::span<const uint8_t> bytes);

// Removes the temporary file of a write in progress, if any. Safe to call from
// a signal handler, so that an interrupted run leaves no partial file behind.
void RemovePendingOutput();

}  // namespace qv::convert

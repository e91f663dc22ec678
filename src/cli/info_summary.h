// quorvane info's default view of one file: what a user looks for in it, and
// whether a conversion would take it as a template or leave it out, and why.
#pragma once

#include <string>

#include "dicom/dicom.h"

namespace qv::cli {

// "Name: value" lines; with offsets, also the byte offsets of the values a
// conversion patches. The record is the file's as GetFileInfo read it; error
// says why it could not be read whole (a conversion refuses such a file).
std::string InfoSummary(const TDicom& record, const std::string& path, bool offsets,
                        const std::string* error);

// The shortest text that reads back to the same float, or double.
std::string FloatText(float value);
std::string DoubleText(double value);

}  // namespace qv::cli

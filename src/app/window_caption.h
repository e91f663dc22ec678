// The window's title: what is open, then the program's name, joined by dashes
// ("processed.nii — 60 files of series 3 — Quorvane"; "Quorvane" alone when
// nothing is open).
#pragma once

#include <cstdint>
#include <string>

namespace qv {

// The NIfTI side: the file's name without its folder; of a 4-D file also the
// volume shown ("bold.nii (volume 2 of 40)"). shown_volume counts from 1.
std::string NiftiCaption(const std::string& path, int32_t shown_volume, int32_t volumes);
// The DICOM side: how many files the series was made of, and its number.
std::string SeriesCaption(int32_t files, int32_t series_number);
// Either part may be empty (nothing open on that side).
std::string WindowCaption(const std::string& program, const std::string& nifti, const std::string& series);

}  // namespace qv

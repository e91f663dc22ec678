// The series that lie beside a series' files, in the folders next to them
// (New_DICOM, the output folders of other saves, SEG), so that a new series
// gets a number that none of them has: two derived series of one study that
// share a number are told apart by no viewer's series list.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace qv::convert {

// The Series Numbers of the DICOM files directly in the subfolders of the
// folders that hold `files`. Hidden folders are left out, and so is the one
// named `replaced`, whose files the save replaces.
std::set<int64_t> SeriesNumbersBeside(const std::vector<std::string>& files, const std::string& replaced);

// The number a new series takes by default: the templates' plus 50, or the
// next number above it that no series beside them has.
int64_t FreeSeriesNumber(int32_t templates_number, const std::set<int64_t>& taken);

}  // namespace qv::convert

// What a save replaces: the files already standing at its output names, by
// the series they belong to, so that writing over another series (a second
// conversion into one folder) is said rather than silent.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qv::convert {

struct ReplacedSeries {
    std::string series_uid;     // empty for a file that is no DICOM file of a series
    std::string series_number;  // as the file says it, empty when it does not
    size_t files = 0;
};

// Reads the Series Number and Series Instance UID of each regular file at
// the given output paths, in the order first met; files of new_series_uid
// are not counted.
std::vector<ReplacedSeries> SurveyReplacedSeries(const std::vector<std::string>& existing_outputs,
                                                 const std::string& new_series_uid);

// "; replaced series 53 of 60 files" (and more series joined with "and"), or
// the empty text when nothing was replaced.
std::string ReplacedSeriesText(const std::vector<ReplacedSeries>& replaced);

}  // namespace qv::convert

// What a save replaces: the files already standing at its output names, by
// the series they belong to, so that writing over another series (a second
// conversion into one folder) is said rather than silent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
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

// The same, read from each old file as the commit removes it: the reads
// overlap the waits of the removal, not the save.
class ReplacedFiles {
public:
    // For `staged` files, the n-th of them written over output slot slot_of_staged[n].
    ReplacedFiles(std::vector<size_t> slot_of_staged, size_t slots);
    // Notes the series of the old file at old_path, the one staged file n replaces.
    void Note(size_t staged, const std::string& old_path) noexcept;
    // The series noted, in slot order, files of new_series_uid not counted.
    std::vector<ReplacedSeries> Series(const std::string& new_series_uid) const;

private:
    std::vector<size_t> slot_of_staged_;
    std::mutex mutex_;
    std::vector<ReplacedSeries> kinds_;  // each (UID, number) met, files uncounted
    std::vector<int32_t> kind_of_slot_;  // -1: nothing replaced there
};

// "; replaced series 53 of 60 files" (and more series joined with "and"), or
// the empty text when nothing was replaced.
std::string ReplacedSeriesText(const std::vector<ReplacedSeries>& replaced);

}  // namespace qv::convert

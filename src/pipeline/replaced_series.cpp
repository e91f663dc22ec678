#include "pipeline/replaced_series.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "dicom/dicom.h"

namespace qv::convert {

namespace {

// The series of the file at path; no series for a file that is none's.
ReplacedSeries SeriesOf(const std::string& path) {
    ReplacedSeries series;
    try {
        TDicom record;
        record.GetFileInfo(path);  // only a regular file opens, and only its header is read
        if (record.IsDicom && record.SeriesInstanceUIDPos > 0) {
            series.series_uid = record.SeriesInstanceUID;
            if (record.SeriesNumberPos > 0) series.series_number = std::to_string(record.SeriesNumber);
        }
    } catch (const std::exception&) {
        // A header whose numbers do not read still goes: counted as a file of no series.
        series = {};
    }
    return series;
}

bool SameSeries(const ReplacedSeries& a, const ReplacedSeries& b) {
    return a.series_uid == b.series_uid && a.series_number == b.series_number;
}

// Counts one file of series into replaced, in the order series are first met.
void Count(std::vector<ReplacedSeries>& replaced, const ReplacedSeries& series,
           const std::string& new_series_uid) {
    if (!series.series_uid.empty() && series.series_uid == new_series_uid) return;
    const auto same = std::find_if(replaced.begin(), replaced.end(),
                                   [&](const ReplacedSeries& known) { return SameSeries(known, series); });
    if (same != replaced.end()) {
        ++same->files;
    } else {
        replaced.push_back(series);
        replaced.back().files = 1;
    }
}

}  // namespace

std::vector<ReplacedSeries> SurveyReplacedSeries(const std::vector<std::string>& existing_outputs,
                                                 const std::string& new_series_uid) {
    std::vector<ReplacedSeries> replaced;
    for (const std::string& path : existing_outputs) Count(replaced, SeriesOf(path), new_series_uid);
    return replaced;
}

ReplacedFiles::ReplacedFiles(std::vector<size_t> slot_of_staged, size_t slots)
    : slot_of_staged_(std::move(slot_of_staged)), kind_of_slot_(slots, -1) {}

void ReplacedFiles::Note(size_t staged, const std::string& old_path) noexcept {
    try {
        const ReplacedSeries series = SeriesOf(old_path);
        const std::lock_guard<std::mutex> lock(mutex_);
        if (staged >= slot_of_staged_.size() || slot_of_staged_[staged] >= kind_of_slot_.size()) return;
        auto kind = std::find_if(kinds_.begin(), kinds_.end(),
                                 [&](const ReplacedSeries& known) { return SameSeries(known, series); });
        if (kind == kinds_.end()) kind = kinds_.insert(kinds_.end(), series);
        kind_of_slot_[slot_of_staged_[staged]] = static_cast<int32_t>(kind - kinds_.begin());
    } catch (...) {
        // Out of memory at the very end: the line goes without this file.
    }
}

std::vector<ReplacedSeries> ReplacedFiles::Series(const std::string& new_series_uid) const {
    std::vector<ReplacedSeries> replaced;
    for (const int32_t kind : kind_of_slot_)
        if (kind >= 0) Count(replaced, kinds_[static_cast<size_t>(kind)], new_series_uid);
    return replaced;
}

std::string ReplacedSeriesText(const std::vector<ReplacedSeries>& replaced) {
    std::string text;
    for (const ReplacedSeries& series : replaced) {
        const std::string files = std::to_string(series.files) + (series.files == 1 ? " file" : " files");
        text += text.empty() ? "; replaced " : " and ";
        if (series.series_uid.empty()) {
            text += files + " of no series";
        } else if (series.series_number.empty()) {
            text += "an unnumbered series of " + files;
        } else {
            text += "series " + series.series_number + " of " + files;
        }
    }
    return text;
}

}  // namespace qv::convert

/*
 * Reads the header of each file about to be overwritten, groups the files by series, and words the
 * result for a message. SurveyReplacedSeries does the grouping, and ReplacedSeriesText keeps its
 * order.
 */
#include "pipeline/replaced_series.h"

#include <algorithm>
#include <stdexcept>

#include "dicom/dicom.h"

namespace qv::convert {

std::vector<ReplacedSeries> SurveyReplacedSeries(const std::vector<std::string>& existing_outputs,
                                                 const std::string& new_series_uid) {
    std::vector<ReplacedSeries> replaced;
    for (const std::string& path : existing_outputs) {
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
        // Files already in the new series are being saved again, not replaced. The test for empty
        // keeps files without a series counted even if new_series_uid is empty.
        if (!series.series_uid.empty() && series.series_uid == new_series_uid) continue;
        // Both UID and number must match, so one UID found with two different numbers makes two
        // entries.
        const auto same = std::find_if(replaced.begin(), replaced.end(), [&](const ReplacedSeries& known) {
            return known.series_uid == series.series_uid && known.series_number == series.series_number;
        });
        if (same != replaced.end()) {
            ++same->files;
        } else {
            series.files = 1;
            replaced.push_back(series);
        }
    }
    return replaced;
}

std::string ReplacedSeriesText(const std::vector<ReplacedSeries>& replaced) {
    std::string text;
    for (const ReplacedSeries& series : replaced) {
        const std::string files = std::to_string(series.files) + (series.files == 1 ? " file" : " files");
        // Only the first entry opens the phrase, as in "; replaced series 53 of 60 files and 1
        // file of no series". An empty list gives the empty text.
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

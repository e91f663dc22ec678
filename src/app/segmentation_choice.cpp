/*
 * Splits the chosen files into images and at most one segmentation, which is read at once, and
 * checks that a segmentation belongs to a given series. That check works on plain record pointers,
 * which the two collecting functions draw from either kept templates or a survey's accepted files.
 * UIDs are stripped of padding before they are compared.
 */
#include "app/segmentation_choice.h"

#include <algorithm>
#include <stdexcept>

#include "seg/seg_overlay.h"
#include "seg/segmentation_reading.h"

namespace qv {

SegmentationChoice ChooseSegmentation(const std::vector<std::string>& files) {
    SegmentationChoice choice;
    std::vector<std::string> segmentations;
    // Only segmentations are reduced to one entry per name; an image named twice stays twice.
    for (const std::string& file : files) {
        if (!seg::IsSegmentation(file)) {
            choice.images.push_back(file);
        } else if (std::find(segmentations.begin(), segmentations.end(), file) == segmentations.end()) {
            segmentations.push_back(file);  // named twice (in its folder and by --seg): one
        }
    }
    // Tested before anything is loaded. Four files give the first two names "and 2 more".
    if (segmentations.size() > 1)
        throw std::runtime_error(
            "choose one segmentation at a time, not " + segmentations[0] + " and " + segmentations[1] +
            (segmentations.size() > 2 ? " and " + std::to_string(segmentations.size() - 2) + " more"
                                      : std::string()));
    if (segmentations.empty()) return choice;
    choice.path = segmentations[0];
    try {
        choice.object = std::make_shared<const seg::Segmentation>(seg::LoadSegmentation(choice.path));
    } catch (const std::exception& error) {
        // The reader's error is raised anew with the path in front, so the line names the file.
        throw std::runtime_error(choice.path + ": " + error.what());
    }
    return choice;
}

void CheckSegmentationFits(const seg::Segmentation& object, const std::vector<const TDicom*>& records) {
    // Each distinct series UID once, in order of first appearance.
    std::vector<std::string> series;
    for (const TDicom* record : records) {
        const std::string uid = UidText(record->SeriesInstanceUID);
        if (std::find(series.begin(), series.end(), uid) == series.end()) series.push_back(uid);
    }
    // Must come before back() below, which is undefined on an empty vector.
    if (records.empty())
        throw std::runtime_error("a segmentation is drawn over its series: choose the series' files with it");
    // The last record's image size stands for all of them.
    seg::CheckFitsSeries(object, series, records.back()->Rows, records.back()->Columns);
}

// The pointers are borrowed: the records must be kept alive while the list is used. Empty copies
// are left out, so an index here need not be a slice number.
std::vector<const TDicom*> TemplateRecords(const std::vector<convert::TemplateCopy>& templates) {
    std::vector<const TDicom*> records;
    for (const convert::TemplateCopy& copy : templates)
        if (!copy.Empty()) records.push_back(copy.record.get());
    return records;
}

std::vector<const TDicom*> AcceptedRecords(const convert::SeriesSurvey& survey) {
    std::vector<const TDicom*> records;
    for (const convert::AcceptedFile& file : survey.accepted)
        if (!file.copy.Empty()) records.push_back(file.copy.record.get());
    return records;
}

std::string UidText(const std::string& value) {
    // The explicit length 2 keeps the NUL in the set; without it the string would end at the
    // space. Only the tail is cut, and a value that is all padding gives an empty string.
    const size_t end = value.find_last_not_of(std::string(" \0", 2));
    return end == std::string::npos ? std::string() : value.substr(0, end + 1);
}

}  // namespace qv

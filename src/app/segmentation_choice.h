// A segmentation among the files chosen for "Open DICOM": it is drawn over
// its series rather than imported as an image.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dicom/dicom.h"
#include "seg/seg_reader.h"
#include "series/series_import.h"
#include "series/template_copy.h"

namespace qv {

struct SegmentationChoice {
    std::vector<std::string> images;                  // the other files, in the dialog's order
    std::shared_ptr<const seg::Segmentation> object;  // the one segmentation chosen, read; or none
    std::string path;                                 // its file
};

// Sets the segmentations apart from the other files and reads the one there
// is. Two or more, or one that cannot be read, are refused with one line
// (std::runtime_error) that names the files.
SegmentationChoice ChooseSegmentation(const std::vector<std::string>& files);

// Refuses (std::runtime_error, one line) a segmentation that belongs to none
// of the series of these records (the files of the series shown), or whose
// frames are not of their image size. No records: nothing to draw it over.
void CheckSegmentationFits(const seg::Segmentation& object, const std::vector<const TDicom*>& records);

// The records of the templates kept, or of the files a survey accepted.
std::vector<const TDicom*> TemplateRecords(const std::vector<convert::TemplateCopy>& templates);
std::vector<const TDicom*> AcceptedRecords(const convert::SeriesSurvey& survey);

// A UID as the series' records hold it, without the pad of its value.
std::string UidText(const std::string& value);

}  // namespace qv

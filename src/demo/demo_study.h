// The sample study that 'quorvane demo' converts: a CT series of a phantom and
// a processed (smoothed) NIfTI volume of it, written into a folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qv {

struct DemoStudyOptions {
    int32_t size = 256;  // rows and columns
    int32_t slices = 24;
    std::string uid_root;  // validated root ending in "."; every UID is built under it
};

struct DemoStudy {
    std::filesystem::path dicom_folder;              // DIR/dicom
    std::vector<std::filesystem::path> dicom_files;  // by Instance Number, 1 first
    std::filesystem::path nifti_file;                // DIR/processed.nii
    std::filesystem::path labels_file;               // DIR/labels.nii: the liver (1) and the lungs (2)
    std::filesystem::path labels_json;               // DIR/labels.json: their names, colours and codes
    int32_t size = 0;
    int32_t slices = 0;
    int32_t series_number = 0;
    int32_t rescale_intercept = 0;
    std::string protocol_name;
    std::string study_uid;
    std::string series_uid;
};

// The files' names: "IM" and four digits, numbered in another order than the
// Instance Numbers, as scanner exports often are.
std::string DemoFileName(int32_t instance_number, int32_t slices);

// Writes DIR/dicom/IMnnnn.dcm, DIR/processed.nii, DIR/labels.nii and
// DIR/labels.json (and a mark, DIR/.quorvane-demo),
// creating folders as needed and replacing an earlier demo's files. Refuses
// (std::runtime_error, before writing anything) a DIR that holds anything
// else: a DIR without the mark must be new or empty, and no link is followed
// inside it (DIR itself a link is refused too). Throws on any write failure.
DemoStudy WriteDemoStudy(const std::filesystem::path& dir, const DemoStudyOptions& options);

}  // namespace qv

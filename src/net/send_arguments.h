// The files a send's arguments stand for.
#pragma once

#include <string>
#include <vector>

namespace qv::net {

struct SendList {
    std::vector<std::string> files;
    size_t skipped = 0;  // files in the folders that are not DICOM
};

// A file stands for itself (one that is not DICOM is then refused when
// sent). A folder stands for the DICOM files directly in it, in name order:
// its subfolders are not entered (a study's folder is not sent with the
// New_DICOM beside its files), hidden files (a save's temporaries and
// journal) are left out, and other files that are not DICOM are skipped
// and counted. Throws std::runtime_error for an argument that is neither.
SendList ExpandSendArguments(const std::vector<std::string>& arguments);

}  // namespace qv::net

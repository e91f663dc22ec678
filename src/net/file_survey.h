// What a send needs to know of a file before the association: its SOP class
// and instance and the transfer syntax it is stored in.
#pragma once

#include <string>
#include <variant>

namespace qv::net {

struct SendableFile {
    std::string sop_class;
    std::string sop_instance;
    std::string transfer_syntax;
};

// The file's identity, or the reason it cannot be sent ("not a DICOM file",
// "no SOP Class UID"). Reads the header only; large values stay on disk.
std::variant<SendableFile, std::string> SurveyFile(const std::string& path);

}  // namespace qv::net

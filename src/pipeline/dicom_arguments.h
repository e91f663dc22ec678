// DICOM paths as a user gives them: files stand for themselves, a folder for
// the regular files directly in it, in name order.
#pragma once

#include <string>
#include <vector>

namespace qv::convert {

// Throws std::runtime_error for a path that does not exist or a folder that cannot be listed.
std::vector<std::string> ExpandDicomArguments(const std::vector<std::string>& arguments);

}  // namespace qv::convert

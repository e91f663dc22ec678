/*
 * Turns each argument into file paths in the order given, sorting names only within one folder; a
 * file reached through two arguments is listed twice.
 */
#include "pipeline/dicom_arguments.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace qv::convert {

std::vector<std::string> ExpandDicomArguments(const std::vector<std::string>& arguments) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    for (const std::string& argument : arguments) {
        std::error_code error;
        const fs::file_status status = fs::status(argument, error);
        if (error || !fs::exists(status)) throw std::runtime_error("no such file or folder: " + argument);
        if (!fs::is_directory(status)) {
            files.push_back(argument);
            continue;
        }
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(argument, error)) {
            std::error_code entry_error;
            // An entry whose type cannot be read is skipped, while a link to a regular file counts
            // as one.
            if (entry.is_regular_file(entry_error)) names.push_back(entry.path().filename().string());
        }
        // A folder that does not open gives an empty loop, so the error shows only here.
        if (error) throw std::runtime_error("cannot list the folder " + argument + ": " + error.message());
        std::sort(names.begin(), names.end());
        const std::string folder = argument.back() == '/' ? argument : argument + "/";
        for (const std::string& name : names) files.push_back(folder + name);
    }
    return files;
}

}  // namespace qv::convert

/*
 * Expands a send's arguments, in the order given, into one list of paths. RegularFilesIn lists a
 * folder, and each file found there is surveyed and either kept or counted as skipped; a file
 * named directly goes in without a survey. A missing argument or an unreadable folder throws, so
 * no partial list is returned. Duplicates stay: a file named twice is listed twice.
 */
#include "net/send_arguments.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <variant>

#include "net/file_survey.h"

namespace qv::net {
namespace fs = std::filesystem;

namespace {

std::vector<std::string> RegularFilesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    // A failed increment sets error and ends the loop, so a listing that breaks off half way
    // throws below instead of passing for a shorter folder.
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::error_code kind_error;
        if (entries->is_regular_file(kind_error)) names.push_back(name);
    }
    if (error) throw std::runtime_error("cannot read the folder " + folder + ": " + error.message());
    // Directory iteration has no fixed order. The sort compares characters, not numbers, so IM10
    // comes before IM2.
    std::sort(names.begin(), names.end());
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back((fs::path(folder) / name).string());
    return paths;
}

}  // namespace

SendList ExpandSendArguments(const std::vector<std::string>& arguments) {
    SendList list;
    for (const std::string& argument : arguments) {
        std::error_code error;
        const fs::file_status status = fs::status(argument, error);
        if (fs::is_directory(status)) {
            for (std::string& path : RegularFilesIn(argument)) {
                if (std::holds_alternative<SendableFile>(SurveyFile(path)))
                    list.files.push_back(std::move(path));
                else
                    ++list.skipped;
            }
        } else if (fs::exists(status)) {
            list.files.push_back(argument);
        } else {
            throw std::runtime_error("no such file or folder: " + argument);
        }
    }
    return list;
}

}  // namespace qv::net

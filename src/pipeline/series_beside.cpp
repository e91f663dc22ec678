/*
 * Collects the Series Numbers in use in the folders next to a series' files, and steps past them
 * to find a free one. The caller passes the set from the first function to the second; folders and
 * files that cannot be read add nothing to it.
 */
#include "pipeline/series_beside.h"

#include <filesystem>

#include "dicom/dicom.h"

namespace qv::convert {

std::set<int64_t> SeriesNumbersBeside(const std::vector<std::string>& files, const std::string& replaced) {
    namespace fs = std::filesystem;
    std::set<fs::path> folders;
    for (const std::string& file : files) {
        if (file.empty()) continue;
        const fs::path folder = fs::path(file).parent_path();
        // A bare file name has no parent path, so the current folder stands in. The set visits a
        // folder shared by many files once.
        folders.insert(folder.empty() ? fs::path(".") : folder);
    }
    std::set<int64_t> numbers;
    for (const fs::path& folder : folders) {
        std::error_code error;
        // With an error code the iterator does not throw on opening; an unreadable folder gives an
        // empty loop.
        for (const fs::directory_entry& beside : fs::directory_iterator(folder, error)) {
            const std::string name = beside.path().filename().string();
            std::error_code kind_error;
            if (name.starts_with(".") || name == replaced || !beside.is_directory(kind_error)) continue;
            std::error_code list_error;
            for (const fs::directory_entry& entry : fs::directory_iterator(beside.path(), list_error)) {
                std::error_code entry_error;
                if (!entry.is_regular_file(entry_error)) continue;
                try {
                    TDicom record;
                    record.GetFileInfo(entry.path().string());  // its header only
                    if (record.IsDicom && record.SeriesNumberPos > 0) numbers.insert(record.SeriesNumber);
                } catch (const std::exception&) {
                    // A header whose numbers do not read names no series.
                }
            }
        }
    }
    return numbers;
}

int64_t FreeSeriesNumber(int32_t templates_number, const std::set<int64_t>& taken) {
    // Widened before adding, so a number near the int32_t limit cannot overflow. Templates
    // numbered 3 with 53 and 54 taken give 55.
    int64_t number = int64_t{templates_number} + 50;
    while (taken.count(number) > 0) ++number;
    return number;
}

}  // namespace qv::convert

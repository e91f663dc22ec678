/*
 * Builds the path a new file gets beside its template, checks a folder name, and makes and
 * recognises the names of temporaries. OutputPath joins the folder name as given and does not call
 * OutputFolderNameProblem itself. TemporaryName puts the process token and a running counter
 * between a fixed prefix and end, and IsTemporaryName takes that same shape apart, so the two must
 * change together.
 */
#include "output/output_names.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>
#include <string_view>

namespace qv::convert {
namespace {

bool AllDigits(const std::string& text, size_t from, size_t to) {
    // An empty range is no number: this is what refuses ".a..7.part", where nothing stands between
    // the two dots.
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// The run token of this process: 16 hexadecimal digits drawn once (again in
// a child made by fork), so that no two runs, and no name a user gives a
// file, share the names of the temporaries.
std::string RunToken() {
    static std::mutex mutex;
    static pid_t drawn_by = 0;
    static std::string token;
    const std::lock_guard guard(mutex);
    // No process sees 0 as its own pid, so the first call draws. A forked child inherits the token
    // but not the pid, and so draws its own.
    if (drawn_by != ::getpid()) {
        std::random_device device;
        const uint64_t bits =
            (uint64_t{device()} << 32) ^ device() ^
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        char text[17];
        // Zero padding keeps a small number at the 16 digits IsTemporaryName insists on; the 17th
        // char is the terminator.
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
        token = text;
        drawn_by = ::getpid();
    }
    return token;
}

}  // namespace

std::string OutputPath(const std::string& template_path) {
    return OutputPath(template_path, kOutputFolder);
}

std::string OutputPath(const std::string& template_path, const std::string& folder_name) {
    const size_t slash = template_path.rfind('/');
    // The folder part keeps its slash, so "a/IM1" gives "a/New_DICOM/IM1.dcm", and a bare "IM1"
    // gives "New_DICOM/IM1.dcm" in the working directory.
    const std::string folder =
        slash == std::string::npos ? std::string() : template_path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? template_path : template_path.substr(slash + 1);
    std::string path = folder + folder_name + "/" + name;
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".dcm") != 0) path += ".dcm";
    return path;
}

std::string OutputFolderNameProblem(const std::string& folder_name) {
    constexpr size_t kLongestName = 255;  // NAME_MAX of Linux file systems
    if (folder_name.empty()) return "the output folder needs a name";
    if (folder_name == "." || folder_name == "..")
        return "the output folder '" + folder_name + "' is not a folder of its own beside the templates";
    if (folder_name.find('/') != std::string::npos)
        return "the output folder is one folder name beside each template, without '/'";
    for (const char c : folder_name) {
        // Where char is signed, bytes from 0x80 up (UTF-8 letters) are negative and would pass for
        // control characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return "the output folder name holds a control character";
    }
    // Other tools would take such a folder for an option.
    if (folder_name[0] == '-') return "the output folder name may not start with '-'";
    if (folder_name.size() > kLongestName)
        return "the output folder name has " + std::to_string(folder_name.size()) + " bytes, more than " +
               std::to_string(kLongestName);
    return {};
}

bool IsTemporaryName(const std::string& name) {
    const std::string_view text = name;
    const std::string_view prefix = kTemporaryPrefix, end = kTemporaryEnd;
    constexpr size_t kTokenDigits = 16;
    // The shortest name is 10 + 16 + 2 + 5 = 33 bytes, the 2 being the dash and one counter digit.
    // The substr calls and the index below rely on this length.
    if (text.size() < prefix.size() + kTokenDigits + 2 + end.size() || !text.starts_with(prefix) ||
        !text.ends_with(end))
        return false;
    const std::string_view token = text.substr(prefix.size(), kTokenDigits);
    if (token.find_first_not_of("0123456789abcdef") != std::string_view::npos) return false;
    if (text[prefix.size() + kTokenDigits] != '-') return false;
    const std::string_view counter = text.substr(prefix.size() + kTokenDigits + 1,
                                                 text.size() - prefix.size() - kTokenDigits - 1 - end.size());
    // A counter as std::to_string writes it: no leading zero except "0" itself, and at most 10
    // digits, enough for 4294967295.
    return !counter.empty() && counter.size() <= 10 &&
           counter.find_first_not_of("0123456789") == std::string_view::npos &&
           (counter.size() == 1 || counter[0] != '0');
}

bool IsPreviousTemporaryName(const std::string& name) {
    constexpr std::string_view kEnd = ".part";
    if (name.size() < 2 + kEnd.size() || name[0] != '.' ||
        name.compare(name.size() - kEnd.size(), kEnd.size(), kEnd) != 0)
        return false;
    const size_t counter_end = name.size() - kEnd.size();
    // Read from the end, since NAME may hold dots itself. In ".IM1.42.7.part" counter_end is 9,
    // counter_dot 7 and pid_dot 4; a pid_dot above 1 means that NAME is not empty.
    const size_t counter_dot = name.rfind('.', counter_end - 1);
    if (counter_dot == std::string::npos || counter_dot == 0 ||
        !AllDigits(name, counter_dot + 1, counter_end))
        return false;
    const size_t pid_dot = name.rfind('.', counter_dot - 1);
    return pid_dot != std::string::npos && pid_dot > 1 && AllDigits(name, pid_dot + 1, counter_dot);
}

namespace output_detail {

// ".quorvane-<run token>-<counter>.part", whatever the output's name.
std::string TemporaryName() {
    static std::atomic<unsigned> counter{0};
    return std::string(kTemporaryPrefix) + RunToken() + "-" + std::to_string(counter++) + kTemporaryEnd;
}

}  // namespace output_detail
}  // namespace qv::convert

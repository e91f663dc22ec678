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
    if (drawn_by != ::getpid()) {
        std::random_device device;
        const uint64_t bits =
            (uint64_t{device()} << 32) ^ device() ^
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
        token = text;
        drawn_by = ::getpid();
    }
    return token;
}

}  // namespace

std::string OutputPath(const std::string& template_path) {
    const size_t slash = template_path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : template_path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? template_path : template_path.substr(slash + 1);
    std::string path = folder + kOutputFolder + "/" + name;
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".dcm") != 0) path += ".dcm";
    return path;
}

bool IsTemporaryName(const std::string& name) {
    const std::string_view text = name;
    const std::string_view prefix = kTemporaryPrefix, end = kTemporaryEnd;
    constexpr size_t kTokenDigits = 16;
    if (text.size() < prefix.size() + kTokenDigits + 2 + end.size() || !text.starts_with(prefix) ||
        !text.ends_with(end))
        return false;
    const std::string_view token = text.substr(prefix.size(), kTokenDigits);
    if (token.find_first_not_of("0123456789abcdef") != std::string_view::npos) return false;
    if (text[prefix.size() + kTokenDigits] != '-') return false;
    const std::string_view counter = text.substr(prefix.size() + kTokenDigits + 1,
                                                 text.size() - prefix.size() - kTokenDigits - 1 - end.size());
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

/*
 * Makes texts for file names and numeric components for UIDs. Dates and times are formatted by the
 * user's locale, then stripped of characters unfit for file names, and UidComponent reduces such a
 * text to its digits. UidMaker joins root, stamp and series number into a prefix once, and Make
 * extends it with random digits to the wanted length.
 */
#include "convert/uid_text.h"

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string_view>

#include "ui/runtime.h"

namespace qv {
namespace {

constexpr std::string_view kForbidden = "\\/:?*\"<>|";

// The user's LC_TIME locale, made once; the C locale when the environment
// names one that is not installed.
locale_t UserTimeLocale() {
    static const locale_t locale = [] {
        locale_t user = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
        return user ? user : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return locale;
}

std::string FormatLocal(const std::tm& local, nl_item format_item) {
    const locale_t locale = UserTimeLocale();
    const char* format = locale ? nl_langinfo_l(format_item, locale) : nullptr;
    // Covers both a missing locale and one whose format is empty.
    if (!format || !*format) format = format_item == D_FMT ? "%m/%d/%y" : "%H:%M:%S";
    std::array<char, 256> text{};
    const size_t size = locale ? strftime_l(text.data(), text.size(), format, &local, locale)
                               : std::strftime(text.data(), text.size(), format, &local);
    return std::string(text.data(), size);
}

}  // namespace

std::string CleanFileName(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (const char c : text) {
        // The signed comparison drops blanks, control characters and the bytes above 127 of
        // multi-byte characters, which are negative here.
        if (static_cast<signed char>(c) > 32 && kForbidden.find(c) == std::string_view::npos) clean += c;
    }
    return clean;
}

std::string LocalDateText(const std::tm& local) {
    return FormatLocal(local, D_FMT);
}
std::string LocalTimeText(const std::tm& local) {
    return FormatLocal(local, T_FMT);
}

std::string DateTimeStamp(std::string_view date_text, std::string_view time_text) {
    std::string joined(date_text);
    joined += time_text;
    return CleanFileName(joined);
}

std::string DateTimeStampNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return DateTimeStamp(LocalDateText(local), LocalTimeText(local));
}

std::string SeriesText(int32_t series_number) {
    const std::string text = IntToStr(series_number);
    // 7 becomes 07; in a UID, UidComponent takes the zero off again.
    return series_number < 10 ? "0" + text : text;
}

std::string UidComponent(std::string_view text) {
    std::string digits;
    for (const char c : text) {
        if (c >= '0' && c <= '9') digits += c;
    }
    const size_t first_nonzero = digits.find_first_not_of('0');
    // A UID component may start with 0 only if it is 0 alone: 0070a5 gives 705, 000 gives 0, and a
    // text without digits stays empty.
    if (first_nonzero == std::string::npos) return digits.empty() ? digits : "0";
    return digits.substr(first_nonzero);
}

// The root is used as given, so it must bring its own closing dot. Equal seeds give equal digit
// sequences.
UidMaker::UidMaker(std::string root, std::string_view stamp, std::string_view series_text, uint64_t seed)
    : root_(std::move(root)), random_(seed) {
    prefix_ = root_;
    const std::string stamp_component = UidComponent(stamp);
    if (!stamp_component.empty()) prefix_ += stamp_component + ".";
    prefix_ += UidComponent(series_text) + ".";
}

// With a 24-character prefix and length 30, six digits follow. If the prefix leaves no room, the
// digits follow the bare root; if that leaves none either, the result is empty.
std::string UidMaker::Make(size_t length, const std::function<void(const std::string&)>& on_digit) {
    if (length > kMaxUidLength) length = kMaxUidLength;
    std::string uid;
    if (length > prefix_.size()) {
        uid = prefix_;
    } else if (length > root_.size()) {
        uid = root_;
    } else {
        return {};
    }
    // The digits form the last component: when there are several, the first is not 0.
    const bool several = length - uid.size() > 1;
    std::uniform_int_distribution<int> first_digit(several ? 1 : 0, 9);
    std::uniform_int_distribution<int> digit(0, 9);
    bool first = true;
    while (uid.size() < length) {
        uid += static_cast<char>('0' + (first ? first_digit(random_) : digit(random_)));
        first = false;
        if (on_digit) on_digit(uid);
    }
    return uid;
}

// XOR mixes device output, clock and process id. The low 16 bits of the id land at the top, which
// sets apart processes that read the same clock value.
uint64_t FreshSeed() {
    std::random_device device;
    const uint64_t from_device = (static_cast<uint64_t>(device()) << 32) ^ device();
    const auto ticks =
        static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    return from_device ^ ticks ^ (static_cast<uint64_t>(getpid()) << 48);
}

}  // namespace qv

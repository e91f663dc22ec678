/*
 * Builds the texts of new UIDs and the UIDs themselves. Local date and time are formatted by the
 * user's locale, joined and cleaned into a stamp; the stamp and series text are reduced to digits
 * and put behind the root as a prefix. UidMaker then fills each UID up to the wanted length with
 * random digits from one generator, whose state moves on with each digit, so the seed and the
 * order of calls settle the results.
 */
#include "pipeline/uid_text.h"

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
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
    if (!format || !*format) format = format_item == D_FMT ? "%m/%d/%y" : "%H:%M:%S";
    std::array<char, 256> text{};
    // A text that does not fit the buffer gives size 0, and so an empty string.
    const size_t size = locale ? strftime_l(text.data(), text.size(), format, &local, locale)
                               : std::strftime(text.data(), text.size(), format, &local);
    return std::string(text.data(), size);
}

}  // namespace

std::string CleanFileName(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (const char c : text) {
        // As signed char, bytes above 127 are negative, so the one comparison drops them along
        // with blanks and control characters.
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
    return series_number < 10 ? "0" + text : text;
}

std::string UidComponent(std::string_view text) {
    std::string digits;
    for (const char c : text) {
        if (c >= '0' && c <= '9') digits += c;
    }
    const size_t first_nonzero = digits.find_first_not_of('0');
    // No nonzero digit means either no digits at all, which stays empty, or only zeros, which
    // become a single "0".
    if (first_nonzero == std::string::npos) return digits.empty() ? digits : "0";
    return digits.substr(first_nonzero);
}

UidMaker::UidMaker(std::string root, std::string_view stamp, std::string_view series_text, uint64_t seed)
    : root_(std::move(root)), random_(seed) {
    prefix_ = root_;
    // Here the prefix equals the root, so FitTo and Make need no special case when choosing
    // between the two.
    if (root_ == kUuidArc) return;
    const std::string stamp_component = UidComponent(stamp);
    if (!stamp_component.empty()) prefix_ += stamp_component + ".";
    prefix_ += UidComponent(series_text) + ".";
}

size_t UidMaker::LongestRootFor(size_t length) {
    length = std::min(length, kMaxUidLength);
    return length > kMinRandomDigits ? length - kMinRandomDigits : 0;
}

bool UidMaker::FitTo(size_t shortest_length) {
    shortest_length = std::min(shortest_length, kMaxUidLength);
    // Drops the stamp and series text for good, so call this before the first Make; otherwise long
    // and short UIDs of one run could differ in shape.
    if (prefix_.size() + kMinRandomDigits > shortest_length) prefix_ = root_;
    return root_.size() + kMinRandomDigits <= shortest_length;
}

void UidMaker::AppendDigits(std::string& uid, size_t count, bool integer_below_2_128,
                            const std::function<void(const std::string&)>& on_digit) {
    // The digits form one component: when there are several, the first is not
    // 0; 39 digits stay below 2^128 when the first is 1 or 2.
    const int highest_first = integer_below_2_128 && count == 39 ? 2 : 9;
    // A lone digit may be 0, since "0" is a valid component.
    std::uniform_int_distribution<int> first_digit(count > 1 ? 1 : 0, highest_first);
    std::uniform_int_distribution<int> digit(0, 9);
    for (size_t i = 0; i < count; ++i) {
        uid += static_cast<char>('0' + (i == 0 ? first_digit(random_) : digit(random_)));
        if (on_digit) on_digit(uid);
    }
}

std::string UidMaker::Make(size_t length, const std::function<void(const std::string&)>& on_digit) {
    if (length > kMaxUidLength) length = kMaxUidLength;
    std::string uid;
    // With root "1.2.", stamp "010224120000" and series "05" the prefix is "1.2.10224120000.5.",
    // 18 characters: lengths from 33 use it, 19 to 32 the root alone, and shorter ones give the
    // empty text.
    if (length >= prefix_.size() + kMinRandomDigits) {
        uid = prefix_;
    } else if (length >= root_.size() + kMinRandomDigits) {
        uid = root_;
    } else {
        return {};
    }
    size_t digits = length - uid.size();
    if (uid == kUuidArc) {
        // 2.25 takes one integer below 2^128 (at most 39 digits); a longer UID
        // goes on under that fresh integer's own arc.
        constexpr size_t kLongestInteger = 39;
        if (digits > kLongestInteger) {
            // The dot takes one character and needs a digit after it. Length 64 leaves 59 digits:
            // 39, a dot and 19. Length 45 leaves 40: a full integer would end the UID in the dot,
            // so 38, a dot and 1.
            const size_t integer = digits - kLongestInteger >= 2 ? kLongestInteger : kLongestInteger - 1;
            AppendDigits(uid, integer, true, on_digit);
            uid += '.';
            digits -= integer + 1;
        } else {
            AppendDigits(uid, digits, true, on_digit);
            return uid;
        }
    }
    AppendDigits(uid, digits, false, on_digit);
    return uid;
}

uint64_t FreshSeed() {
    std::random_device device;
    const uint64_t from_device = (static_cast<uint64_t>(device()) << 32) ^ device();
    const auto ticks =
        static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    // The process id lands in the top 16 bits, where the clock's ticks change slowest.
    return from_device ^ ticks ^ (static_cast<uint64_t>(getpid()) << 48);
}

}  // namespace qv

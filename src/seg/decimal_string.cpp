#include "seg/decimal_string.h"

#include <charconv>
#include <cmath>

namespace qv::seg {

namespace {

constexpr size_t kDecimalStringLength = 16;

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::string> DecimalString(std::string_view text) {
    text = Trimmed(text);
    // A leading plus is a Decimal String's, not the parser's.
    const std::string_view digits = !text.empty() && text.front() == '+' ? text.substr(1) : text;
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        !std::isfinite(value))
        return std::nullopt;
    if (text.size() <= kDecimalStringLength) return std::string(text);
    // The most significant digits that fit (17 say any double exactly),
    // written with a full stop whatever the locale.
    char out[32];
    for (int precision = 17; precision >= 1; --precision) {
        const auto written =
            std::to_chars(out, out + sizeof out, value, std::chars_format::general, precision);
        const auto length = static_cast<size_t>(written.ptr - out);
        if (written.ec == std::errc() && length <= kDecimalStringLength) return std::string(out, length);
    }
    return std::nullopt;  // not reached: one digit and an exponent always fit
}

std::optional<std::string> DecimalStrings(std::string_view text) {
    std::string values;
    while (true) {
        const size_t end = text.find('\\');
        const std::optional<std::string> value = DecimalString(text.substr(0, end));
        if (!value) return std::nullopt;
        values += *value;
        if (end == std::string_view::npos) return values;
        values += '\\';
        text.remove_prefix(end + 1);
    }
}

}  // namespace qv::seg

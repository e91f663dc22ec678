/*
 * Turns text into numbers and integers into text, with the same result under any user locale.
 * StrToInt reads its text by hand in one pass. The two decimal parsers first send the text through
 * DecimalNumber, which checks the syntax and drops the outer blanks, and then give the result to
 * the C library under a fixed "C" locale. That check comes first because the library alone would
 * also take forms such as "inf", "nan" or a number followed by other text. A refused text ends in
 * one of two throwing helpers, which quote it whole.
 */
#include "ui/runtime.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace qv {
namespace {

[[noreturn]] void ThrowNotInteger(std::string_view text) {
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

[[noreturn]] void ThrowNotFloat(std::string_view text) {
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // StrToInt takes any negative digit as the sign of a bad character.
    return -1;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

int32_t StrToInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The sign stands before the prefix, so "-$10" is -16 and "$-10" is refused.
    int base = 10;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Catches a text that ends after its blanks, sign or prefix, such as "-" or "0x".
    if (i >= text.size()) ThrowNotInteger(text);
    // Hexadecimal digits give a 32-bit pattern (FFFFFFFF is -1); decimal is range-checked.
    uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit = base == 16 ? HexDigit(text[i]) : (IsDigit(text[i]) ? text[i] - '0' : -1);
        if (digit < 0) ThrowNotInteger(text);
        magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        // Testing after each digit keeps the magnitude below 2^32 before the next step, so the
        // 64-bit product cannot overflow however long the text is.
        if (magnitude > 0xFFFFFFFFull) ThrowNotInteger(text);
    }
    if (base == 16) {
        const auto pattern = static_cast<uint32_t>(magnitude);
        const auto value = static_cast<int32_t>(pattern);
        // Negating the unsigned pattern wraps instead of overflowing: "-$FFFFFFFF" gives 1, and
        // "-$80000000" stays -2147483648.
        return negative ? static_cast<int32_t>(0u - pattern) : value;
    }
    if (negative) {
        // The negative side reaches one further than the positive; the negation is done in 64 bits
        // because 2147483648 does not fit an int32_t.
        if (magnitude > 2147483648ull) ThrowNotInteger(text);
        return static_cast<int32_t>(-static_cast<int64_t>(magnitude));
    }
    if (magnitude > 2147483647ull) ThrowNotInteger(text);
    return static_cast<int32_t>(magnitude);
}

std::string IntToStr(int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating zero, so the end pointer sets the length.
    return std::string(buffer, result.ptr);
}

namespace {

// The number of a decimal text in StrToFloat's syntax, without its blanks;
// raises EConvertError when the text is not one.
std::string DecimalNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    size_t end = text.size();
    while (end > i && text[end - 1] == ' ') --end;
    const size_t start = i;
    if (i < end && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < end && IsDigit(text[i])) ++i, ++digits;
    if (i < end && text[i] == '.') {
        ++i;
        while (i < end && IsDigit(text[i])) ++i, ++digits;
    }
    // Digits on both sides of the mark count together: "5." and ".5" pass, "." does not.
    if (digits == 0) ThrowNotFloat(text);
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < end && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exponent_digits = 0;
        while (i < end && IsDigit(text[i])) ++i, ++exponent_digits;
        if (exponent_digits == 0) ThrowNotFloat(text);
    }
    if (i != end) ThrowNotFloat(text);
    return std::string(text.substr(start, end - start));
}

// The "C" locale, so that a user locale with a decimal comma never changes a result.
locale_t CLocale() {
    // Created on the first call and kept for the rest of the program, so callers must not free it.
    static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    return c_locale;
}

}  // namespace

long double StrToFloat(std::string_view text) {
    const std::string number = DecimalNumber(text);
    const long double value = strtold_l(number.c_str(), nullptr, CLocale());
    if (std::isinf(value)) ThrowNotFloat(text);
    return value;
}

double StrToDouble(std::string_view text) {
    const std::string number = DecimalNumber(text);
    // Parsed straight to double, since narrowing an extended result would round twice.
    const double value = strtod_l(number.c_str(), nullptr, CLocale());
    // The same texts are numbers as for StrToFloat: one beyond the double's
    // range is infinite, one beyond extended precision's raises.
    if (std::isinf(value) && std::isinf(strtold_l(number.c_str(), nullptr, CLocale()))) ThrowNotFloat(text);
    return value;
}

}  // namespace qv

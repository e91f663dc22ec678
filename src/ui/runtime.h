// The small runtime the window and the readers share: the conversion error,
// integer and decimal parsing, and integer formatting.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv {

// Raised when a text that should hold a number does not.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Text to signed 32-bit integer: leading blanks, an optional sign, then decimal
// digits, or hexadecimal digits after "$", "x" or "0x". Anything else (the empty
// text, trailing blanks, a value beyond 32 bits) raises EConvertError.
int32_t StrToInt(std::string_view text);

// Plain decimal: a minus sign for negatives, no leading zeros or blanks.
std::string IntToStr(int64_t value);

// Decimal text to extended precision: optional leading blanks, an optional
// sign, digits with an optional full stop and fraction, an optional exponent,
// optional trailing blanks. The full stop is the decimal mark whatever the
// locale. Anything else raises EConvertError.
long double StrToFloat(std::string_view text);

// The same syntax to the nearest double, as DICOM readers read a decimal
// string; a number beyond the double's range is infinite.
double StrToDouble(std::string_view text);

}  // namespace qv

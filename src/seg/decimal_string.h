// Decimal String values of at most 16 characters, as an object must hold
// them, from a template's texts that may be longer (converters write
// positions with all 17 digits of a double, which readers take all the same).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::seg {

// The value for a template's decimal text: the text itself (without its
// padding) when it holds 16 characters or fewer, else the same number to the
// most digits that fit ("-123.45678901234567" becomes "-123.45678901235").
// None when the text is no finite number.
std::optional<std::string> DecimalString(std::string_view text);

// The same for each value of a backslash-separated text ("0.3\0.3").
std::optional<std::string> DecimalStrings(std::string_view text);

}  // namespace qv::seg

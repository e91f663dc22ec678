// The Image Type of a new series: its pixels were derived from the
// template's, so value 1 ORIGINAL becomes DERIVED and value 2 PRIMARY becomes
// SECONDARY, all within the template's value length.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv::convert {

// The value text (without its padding) rewritten to say DERIVED, at most room
// characters: value 1 ORIGINAL becomes DERIVED, and value 2 PRIMARY becomes
// SECONDARY only where the whole text then still fits (else PRIMARY stays).
// Values are compared without their blanks and case; the others are kept as
// they are. Nothing when value 1 is neither ORIGINAL nor DERIVED, which no
// rewrite in place can make say DERIVED.
std::optional<std::string> DerivedImageType(std::string_view text, size_t room);

}  // namespace qv::convert

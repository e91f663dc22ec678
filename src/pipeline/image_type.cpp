/*
 * Splits the Image Type at its backslashes, rewrites the first two values where they match, and
 * joins everything again, checking the length against the room.
 */
#include "pipeline/image_type.h"

#include <vector>

namespace qv::convert {
namespace {

// The value without the blanks around it, in upper case.
std::string Term(std::string_view value) {
    const size_t first = value.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    value = value.substr(first, value.find_last_not_of(' ') - first + 1);
    std::string term(value);
    for (char& c : term)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return term;
}

std::string Joined(const std::vector<std::string>& values) {
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) text += (i > 0 ? "\\" : "") + values[i];
    return text;
}

}  // namespace

std::optional<std::string> DerivedImageType(std::string_view text, size_t room) {
    std::vector<std::string> values;
    for (size_t from = 0;;) {
        const size_t slash = text.find('\\', from);
        // With no further backslash the length is npos, which takes the rest. Even an empty text
        // yields one value, so values[0] exists.
        values.emplace_back(text.substr(from, slash == std::string_view::npos ? slash : slash - from));
        if (slash == std::string_view::npos) break;
        from = slash + 1;
    }
    const std::string first = Term(values[0]);
    if (first != "ORIGINAL" && first != "DERIVED") return std::nullopt;
    values[0] = "DERIVED";
    if (values.size() >= 2 && Term(values[1]) == "PRIMARY") {
        const std::string primary = values[1];
        values[1] = "SECONDARY";
        // The two changes together add one character: "ORIGINAL\PRIMARY" has 16 and
        // "DERIVED\SECONDARY" 17. With room for 16, value 2 goes back to its original spelling,
        // giving "DERIVED\PRIMARY" with 15.
        if (Joined(values).size() > room) values[1] = primary;
    }
    std::string derived = Joined(values);
    // DERIVED is shorter than ORIGINAL, so this holds unless the text did not fit to begin with.
    if (derived.size() > room) return std::nullopt;
    return derived;
}

}  // namespace qv::convert

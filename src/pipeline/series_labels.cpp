/*
 * Checks the description and window a user chose and brings the window's numbers to their shortest
 * form, before any template is looked at. ParseWindowChoice splits the text and runs both halves
 * through PlainDecimal, and the later tests on width and length rely on that plain form. Problems
 * come back as text for the caller to show; nothing here throws them.
 */
#include "pipeline/series_labels.h"

#include <algorithm>
#include <cstdint>

namespace qv::convert {
namespace {

// The shortest plain text of a decimal number ("-007.50" is "-7.5", "-0" is
// "0"), or nothing when text is not one.
std::optional<std::string> PlainDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    const size_t point = text.find('.');
    std::string_view whole = text.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    // At least one side of the point must have digits: ".5" becomes "0.5" and "5." becomes "5",
    // but "." or a lone sign is refused.
    if (whole.empty() && fraction.empty()) return std::nullopt;
    // Digits only, which also refuses exponents, spaces, a second sign and a second point.
    for (const std::string_view digits : {whole, fraction})
        if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // For all zeros the search gives npos, which min cuts to the whole length, leaving an empty
    // text that becomes "0" below.
    whole.remove_prefix(std::min(whole.find_first_not_of('0'), whole.size()));
    // For an empty or all-zero fraction npos + 1 wraps to 0, so the fraction vanishes together
    // with its point.
    fraction = fraction.substr(0, fraction.find_last_not_of('0') + 1);
    std::string plain = whole.empty() ? "0" : std::string(whole);
    if (!fraction.empty()) plain += "." + std::string(fraction);
    if (negative && plain != "0") plain.insert(0, "-");
    return plain;
}

// Whether a plain decimal is at least 1.
bool AtLeastOne(const std::string& plain) {
    // Needs PlainDecimal's form, where leading zeros are gone: "0.99" has the whole part "0" and
    // fails, "1" passes.
    return plain[0] != '-' && plain.substr(0, plain.find('.')) != "0";
}

// The longest Decimal String.
constexpr size_t kLongestDecimal = 16;

}  // namespace

std::string DescriptionProblem(const std::string& text) {
    if (text.empty()) return "the series description is empty";
    if (text.size() > kLongestDescription)
        return "the series description has " + std::to_string(text.size()) + " characters; at most " +
               std::to_string(kLongestDescription) + " fit a Series Description";
    for (const char c : text) {
        if (c == '\\') return "the series description may not hold a backslash (it would split the value)";
        // Bytes outside ASCII fail whether char is signed or not, being either below the space or
        // above the tilde.
        if (c < ' ' || c > '~')
            return "the series description takes printable ASCII characters only (the templates' character "
                   "set)";
    }
    return {};
}

std::optional<WindowChoice> ParseWindowChoice(const std::string& text, std::string* problem) {
    const size_t slash = text.find('/');
    // Without a slash this takes the whole text, and the missing width then refuses it. In
    // "40/400/1" the width would be "400/1", which is no decimal.
    const auto center = PlainDecimal(std::string_view(text).substr(0, slash));
    const auto width =
        slash == std::string::npos ? std::nullopt : PlainDecimal(std::string_view(text).substr(slash + 1));
    if (!center || !width) {
        *problem = "the window is LEVEL/WIDTH in decimal numbers (as 40/400), not '" + text + "'";
        return std::nullopt;
    }
    if (!AtLeastOne(*width)) {
        *problem = "the window width " + *width + " is below 1, the least a linear window may have";
        return std::nullopt;
    }
    // Length is measured on the shortened text, so a long run of leading zeros does not count
    // against a value.
    for (const std::string* value : {&*center, &*width}) {
        if (value->size() > kLongestDecimal) {
            *problem = "the window value " + *value + " has more than " + std::to_string(kLongestDecimal) +
                       " characters, the most a Decimal String holds";
            return std::nullopt;
        }
    }
    return WindowChoice{*center, *width};
}

std::string NamedWrittenLine(const std::string& written_line, int32_t series_number,
                             const SeriesLabels& labels) {
    if (!labels.description) return written_line;
    // The name goes in before the first " to ", ahead of the folder; a line without it is returned
    // unchanged.
    const size_t to = written_line.find(" to ");
    if (to == std::string::npos) return written_line;
    std::string line = written_line;
    line.insert(to, " of series " + std::to_string(series_number) + " \"" + *labels.description + "\"");
    return line;
}

}  // namespace qv::convert

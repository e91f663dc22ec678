// What a user chooses of the new series besides its number: whether its
// Image Type says DERIVED, its Series Description, its window, and the folder
// beside each template that receives it. Each value goes into its template's
// element in place, so a choice that does not fit is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "output/output_names.h"

namespace qv::convert {

// Window Center and Window Width as the Decimal Strings written.
struct WindowChoice {
    std::string center;
    std::string width;
    friend bool operator==(const WindowChoice&, const WindowChoice&) = default;
};

struct SeriesLabels {
    bool keep_image_type = false;            // --keep-image-type: Image Type as the template's
    std::optional<std::string> description;  // --series-description
    std::optional<WindowChoice> window;      // --window LEVEL/WIDTH
    std::string output_folder = kOutputFolder;
    // --transfer-syntax keep: a compressed template's new file in its own
    // lossless syntax (explicit VR little endian otherwise).
    bool keep_transfer_syntax = false;
};

// The longest Series Description, a Long String.
inline constexpr size_t kLongestDescription = 64;

// Why text cannot be a Series Description, or the empty text: it takes 1 to 64
// printable ASCII characters (the default character set of every template)
// and no backslash, which would split it into two values.
std::string DescriptionProblem(const std::string& text);

// "LEVEL/WIDTH" as two Decimal Strings in their shortest plain form ("+40.50"
// gives "40.5"; exponents are not taken); the width at least 1, as a linear
// window must be. Nothing, with problem set, for any other text.
std::optional<WindowChoice> ParseWindowChoice(const std::string& text, std::string* problem);

// "Wrote 60 files to a/New_DICOM" naming the series written when a
// description was chosen ("Wrote 60 files of series 53 "Smoothed" to ...").
std::string NamedWrittenLine(const std::string& written_line, int32_t series_number,
                             const SeriesLabels& labels);

}  // namespace qv::convert

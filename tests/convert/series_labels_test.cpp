// The values a user chooses of the new series: the Image Type rewrite that
// says DERIVED within the element's length, the description, window and
// output folder name checks, and the line that names a replaced series.
#include "pipeline/series_labels.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "output/output_names.h"
#include "pipeline/image_type.h"
#include "pipeline/replaced_series.h"
#include "pipeline/save_check.h"

namespace qv::convert {
namespace {

// One rewrite to try: the text, the length it may fill, and the expected result. An empty optional
// in derived means the text has no form the rewrite accepts, which differs from text returned
// unchanged because it already says DERIVED.
struct ImageTypeCase {
    const char* name;
    std::string text;  // the value without its padding
    // May exceed text by one when an odd-length text carries a pad character, and that spare
    // character can be used by the rewrite.
    size_t room;       // the element's value length
    std::optional<std::string> derived;
};

// DERIVED is one character shorter than ORIGINAL, but SECONDARY is two longer than PRIMARY, so
// changing both needs one character more. ORIGINAL\PRIMARY\AXIAL fills 22; with SECONDARY it would
// need 23, so only value 1 changes. ORIGINAL\PRIMARY\M\ND has 21 in a room of 22, so both change.
TEST(DerivedImageType, SaysDerivedWithinTheValueLength) {
    const ImageTypeCase cases[] = {
        {"no room for SECONDARY", "ORIGINAL\\PRIMARY\\AXIAL", 22, "DERIVED\\PRIMARY\\AXIAL"},
        {"room from an odd text's pad", "ORIGINAL\\PRIMARY\\M\\ND", 22, "DERIVED\\SECONDARY\\M\\ND"},
        {"room exactly", "ORIGINAL\\PRIMARY", 17, "DERIVED\\SECONDARY"},
        {"one short of it", "ORIGINAL\\PRIMARY", 16, "DERIVED\\PRIMARY"},
        {"ORIGINAL alone", "ORIGINAL", 8, "DERIVED"},
        {"value 2 other than PRIMARY", "ORIGINAL\\OTHER", 14, "DERIVED\\OTHER"},
        {"empty value 2", "ORIGINAL\\\\AXIAL", 16, "DERIVED\\\\AXIAL"},
        {"already derived", "DERIVED\\SECONDARY\\OTHER", 24, "DERIVED\\SECONDARY\\OTHER"},
        {"derived and primary with room", "DERIVED\\PRIMARY\\AXIAL", 24, "DERIVED\\SECONDARY\\AXIAL"},
        {"lower case", "original\\primary\\axial", 22, "DERIVED\\primary\\axial"},
        {"blanks around the values", " ORIGINAL \\ PRIMARY ", 20, "DERIVED\\SECONDARY"},
        {"value 1 empty", "\\PRIMARY", 8, std::nullopt},
        {"value 1 another term", "SECONDARY\\PRIMARY", 18, std::nullopt},
        {"ORIGINAL as value 2 only", "OTHER\\ORIGINAL", 14, std::nullopt},
        {"a longer word", "ORIGINALS\\PRIMARY", 18, std::nullopt},
    };
    for (const ImageTypeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> derived = DerivedImageType(c.text, c.room);
        EXPECT_EQ(derived, c.derived);
        // A refused text holds no string to measure, and dereferencing the empty optional would be
        // undefined.
        if (derived) {
            EXPECT_LE(derived->size(), c.room);
        }
    }
}

// Both halves come back as text, not numbers: a plus sign, needless zeros and the sign of a
// negative zero are dropped, so +040.50/1.0 gives 40.5 and 1. Sixteen characters are still taken,
// seventeen are refused.
TEST(ParseWindowChoice, TakesPlainDecimalsInTheirShortestForm) {
    const std::pair<std::string, WindowChoice> taken[] = {
        {"40/400", {"40", "400"}},      {"-600/1500", {"-600", "1500"}},
        {"+040.50/1.0", {"40.5", "1"}}, {"0.5/1", {"0.5", "1"}},
        {".25/2.", {"0.25", "2"}},      {"-0/10", {"0", "10"}},
        {"-0.000/1.5", {"0", "1.5"}},   {"1234567890123456/1", {"1234567890123456", "1"}},
    };
    for (const auto& [text, window] : taken) {
        SCOPED_TRACE(text);
        std::string problem;
        EXPECT_EQ(ParseWindowChoice(text, &problem), window);
        EXPECT_EQ(problem, "");
    }
    // Each refusal is paired with a fragment of its message, which tells a malformed pair from a
    // width below 1 and from a number that is too long. Exponents, inner blanks and nan count as
    // malformed.
    const std::pair<std::string, std::string> refused[] = {
        {"40", "LEVEL/WIDTH"},
        {"40/", "LEVEL/WIDTH"},
        {"/400", "LEVEL/WIDTH"},
        {"40/400/1", "LEVEL/WIDTH"},
        {"4e1/400", "LEVEL/WIDTH"},
        {"40 /400", "LEVEL/WIDTH"},
        {"nan/400", "LEVEL/WIDTH"},
        {"40/0.5", "below 1"},
        {"40/-400", "below 1"},
        {"40/0", "below 1"},
        {"12345678901234567/1", "more than 16 characters"},
    };
    for (const auto& [text, words] : refused) {
        SCOPED_TRACE(text);
        std::string problem;
        EXPECT_EQ(ParseWindowChoice(text, &problem), std::nullopt);
        EXPECT_NE(problem.find(words), std::string::npos) << problem;
    }
}

TEST(DescriptionProblem, TakesOneLongStringOfPrintableAscii) {
    EXPECT_EQ(DescriptionProblem("Thorax smoothed 2 mm"), "");
    EXPECT_EQ(DescriptionProblem(std::string(64, 'x')), "");
    // The last entry holds a two-byte UTF-8 letter, so bytes outside ASCII are refused even when
    // they form a valid character.
    const std::pair<std::string, std::string> refused[] = {
        {"", "empty"},
        {std::string(65, 'x'), "65 characters; at most 64"},
        {"left\\right", "backslash"},
        {"line\nfeed", "printable ASCII"},
        {"Thorax gegl\xC3\xA4ttet", "printable ASCII"},
    };
    for (const auto& [text, words] : refused) {
        SCOPED_TRACE(text);
        EXPECT_NE(DescriptionProblem(text).find(words), std::string::npos) << DescriptionProblem(text);
    }
}

TEST(OutputFolderNameProblem, TakesOnePlainFolderNameOnly) {
    for (const char* name : {"New_DICOM", "Smoothed", "label map", ".hidden", "a.b"})
        EXPECT_EQ(OutputFolderNameProblem(name), "") << name;
    // The explicit length 5 keeps the embedded null and the x after it; built from the bare
    // literal, the string would end at "nul" and be an acceptable name. A leading dash is refused
    // although a leading dot is taken.
    for (const std::string& name :
         {std::string(), std::string("."), std::string(".."), std::string("a/b"), std::string("/abs"),
          std::string("x/"), std::string("-rf"), std::string("tab\there"), std::string("nul\0x", 5),
          std::string(256, 'n')}) {
        EXPECT_NE(OutputFolderNameProblem(name), "") << name;
    }
    // The folder goes beside the template, and .dcm is added only where the name lacks it.
    EXPECT_EQ(OutputPath("study/IM1", "Smoothed"), "study/Smoothed/IM1.dcm");
    EXPECT_EQ(OutputPath("IM1.dcm", "Labels"), "Labels/IM1.dcm");
}

// The tightest template decides: after rooms of 16, 12 and 64, the limit is 12 and a/IM2 is the
// file named, so 15 characters are refused although two of the templates could hold them.
TEST(RoomRefusals, NameTheFileAndTheCharactersThatFit) {
    ValueRoom room;
    room.Note(16, "a/IM1");
    room.Note(12, "a/IM2");
    room.Note(64, "a/IM3");
    EXPECT_EQ(DescriptionRefusal("Thorax smoothed", room),
              "nothing written: the series description \"Thorax smoothed\" has 15 characters, but the Series "
              "Description of a/IM2 holds 12 characters; at most 12 characters fit");
    EXPECT_EQ(DescriptionRefusal("Thorax", room), "");
    // A room of -1 stands for a template without the element. It outweighs the lengths noted
    // before, so the 6 characters accepted just above are now refused.
    room.Note(-1, "a/IM4");
    EXPECT_EQ(
        DescriptionRefusal("Thorax", room),
        "nothing written: the series description \"Thorax\" needs a Series Description in every template "
        "to go into, and a/IM4 has none (a new file holds only its template's elements)");

    // Level and width are measured against separate rooms, and the sign counts: -600 takes 4
    // characters and fails the center's 2, while 1500 just fits the width's 4.
    ValueRoom center, width;
    center.Note(2, "IM1");
    width.Note(4, "IM1");
    EXPECT_EQ(WindowRefusal({"40", "400"}, center, width), "");
    EXPECT_EQ(WindowRefusal({"-600", "1500"}, center, width),
              "nothing written: the window level -600 has 4 characters, but the Window Center of IM1 holds 2 "
              "characters; at most 2 characters fit");
    EXPECT_EQ(WindowRefusal({"40", "12345"}, center, width),
              "nothing written: the window width 12345 has 5 characters, but the Window Width of IM1 holds 4 "
              "characters; at most 4 characters fit");
}

// The text starts with a semicolon because it continues another line, and is empty when nothing
// was replaced. Series appear by number, not by UID, and files without either are counted as "of
// no series".
TEST(ReplacedSeriesText, NamesEachSeriesAndItsFiles) {
    EXPECT_EQ(ReplacedSeriesText({}), "");
    EXPECT_EQ(ReplacedSeriesText({{"1.2.3", "53", 60}}), "; replaced series 53 of 60 files");
    EXPECT_EQ(ReplacedSeriesText({{"1.2.3", "53", 30}, {"1.2.4", "54", 1}, {"", "", 2}}),
              "; replaced series 53 of 30 files and series 54 of 1 file and 2 files of no series");
}

TEST(NamedWrittenLine, NamesTheSeriesWhenADescriptionIsChosen) {
    SeriesLabels labels;
    EXPECT_EQ(NamedWrittenLine("Wrote 2 files to a/New_DICOM", 53, labels), "Wrote 2 files to a/New_DICOM");
    // Only a chosen description changes the line: the series number and quoted description then go
    // between the file count and the folder.
    labels.description = "Smoothed";
    EXPECT_EQ(NamedWrittenLine("Wrote 2 files to a/New_DICOM", 53, labels),
              "Wrote 2 files of series 53 \"Smoothed\" to a/New_DICOM");
}

}  // namespace
}  // namespace qv::convert

/*
 * Checks how a JSON text keyed by label value becomes a table of segment descriptions, and how
 * unusable input is refused. Parsing builds the table; looking up a label then gives a complete
 * description, with defaults for what its entry leaves out and for a label the table lacks.
 * Refusals are exceptions, and their wording is tested because it has to lead the user to the
 * faulty entry.
 */
#include "seg/seg_labels.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

namespace qv::seg {
namespace {

TEST(SegLabels, AFileGivesWhatItSaysAndDefaultsTheRest) {
    // Three kinds of entry: a full object, a bare text that sets just the name, and an object that
    // has no name.
    const LabelTable table = ParseLabels(R"({
        "1": {"name": "Liver", "color": [221, 130, 101],
              "category": {"code": "123037004", "scheme": "SCT", "meaning": "Anatomical Structure"},
              "type": {"code": "10200004", "scheme": "SCT", "meaning": "Liver"},
              "algorithm": {"type": "AUTOMATIC", "name": "Net"}},
        "2": "Spleen",
        "12": {"colour": "#0a0B0c"}})",
                                         "l.json");
    const SegmentLabel liver = LabelFor(table, 1);
    EXPECT_EQ(liver.name, "Liver");
    EXPECT_EQ(liver.rgb, (std::array<uint8_t, 3>{221, 130, 101}));
    EXPECT_EQ(liver.type, (Code{"10200004", "SCT", "Liver"}));
    EXPECT_EQ(liver.algorithm, AlgorithmType::kAutomatic);
    EXPECT_EQ(liver.algorithm_name, "Net");
    const SegmentLabel spleen = LabelFor(table, 2);
    EXPECT_EQ(spleen.name, "Spleen");
    EXPECT_EQ(spleen.rgb, DefaultColour(2));
    EXPECT_EQ(spleen.type, kTissue);
    EXPECT_EQ(spleen.category, kAnatomicalStructure);
    EXPECT_EQ(spleen.algorithm, AlgorithmType::kManual);
    const SegmentLabel twelve = LabelFor(table, 12);
    EXPECT_EQ(twelve.name, "Segment 12");
    // The spelling "colour" works like "color", and hex digits may be in either case: 0a, 0B and
    // 0c are 10, 11 and 12.
    EXPECT_EQ(twelve.rgb, (std::array<uint8_t, 3>{10, 11, 12}));
    // An empty table still answers, building the name from the label number.
    EXPECT_EQ(LabelFor({}, 3).name, "Segment 3");
}

TEST(SegLabels, WhatCannotBeUsedIsSaidInOneLine) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Duplicates are caught in two ways: "1" and "01" are different keys but the same label, while
    // two equal keys are reported by the key itself. In the raw literals a doubled backslash is
    // JSON's escape for a single one. The name with UTF-8 bytes needs an ordinary literal, since a
    // raw one would keep \xc3 as four plain characters.
    const Case cases[] = {
        {R"({"1": )", "l.json: not JSON (parse error at line 1, column 7"},
        {R"([1, 2])", "l.json: must be a JSON object of label values, not array"},
        {R"({"0": "Background"})", "l.json: key \"0\" is not a label value (a whole number from 1 to 65535)"},
        {R"({"65536": "x"})", "key \"65536\" is not a label value"},
        {R"({"liver": "x"})", "key \"liver\" is not a label value"},
        {R"({"1": "a", "01": "b"})", "l.json: label 1 is given twice"},
        {R"({"1": 5})", "l.json: label 1: must be a name or an object, not number"},
        {R"({"1": {"nmae": "x"}})", "l.json: label 1: unknown field \"nmae\""},
        {R"({"1": {"name": ""}})", "\"name\" must be a non-empty text"},
        {R"({"1": {"name": "a\\b"}})", "\"name\" may not hold a backslash or control character"},
        {"{\"1\": \"Leber \xc3\xbc\"}", "label 1: \"name\" holds characters beyond ASCII"},
        {R"({"1": {"color": [1, 2]}})", "l.json: label 1 \"color\": must be [R, G, B]"},
        {R"({"1": {"color": [1, 2, 256]}})", "must be [R, G, B]"},
        {R"({"1": {"color": [1, 2, 3.5]}})", "must be [R, G, B]"},
        {R"({"1": {"color": "#12345g"}})", "must be [R, G, B]"},
        {R"({"1": {"type": {"code": "1", "scheme": "SCT"}}})", "label 1 \"type\": needs \"meaning\""},
        {R"({"1": {"type": "Liver"}})", "label 1 \"type\": must be an object"},
        {R"({"1": {"algorithm": {"type": "AUTOMATIC"}}})", "a AUTOMATIC algorithm needs its \"name\""},
        {R"({"1": {"algorithm": {"type": "GUESS"}}})", "\"type\" is MANUAL, SEMIAUTOMATIC or AUTOMATIC"},
        // The parser would keep the last of two equal keys, and say only its
        // own words of a number it cannot hold: the key and the label are named.
        {R"({"1": "Liver", "2": "Spleen", "1": "Kidney"})", "l.json: key \"1\" is given twice"},
        {R"({"1": {"name": "a", "color": [1, 2, 3], "name": "b"}})",
         "l.json: label 1: key \"name\" is given twice"},
        {R"({"1": {"type": {"code": "1", "code": "2"}}})",
         "l.json: label 1 \"type\": key \"code\" is given twice"},
        {R"({"2": {"color": [1e999, 0, 0]}})", "l.json: label 2 \"color\": the number 1e999 is out of range"},
        {R"({"1": "a", "3": -1e400})", "l.json: label 3: the number -1e400 is out of range"},
    };
    for (const Case& c : cases) {
        try {
            ParseLabels(c.text, "l.json");
            // Records the failure without leaving the loop, so the remaining rows are still tried.
            ADD_FAILURE() << c.text << ": accepted";
        } catch (const std::runtime_error& error) {
            const std::string message = error.what();
            // A phrase is enough: some rows leave out the file name, and the first stops before
            // the parser's own words.
            EXPECT_NE(message.find(c.message), std::string::npos) << c.text << " gave: " << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

TEST(SegLabels, DefaultColoursTellNeighboursApart) {
    std::set<std::array<uint8_t, 3>> first_twenty;
    // A repeated colour would leave the set with fewer than 20 entries.
    for (int32_t label = 1; label <= 20; ++label) first_twenty.insert(DefaultColour(label));
    EXPECT_EQ(first_twenty.size(), 20u);
    // Past the first twenty, colours may recur as long as neighbours differ, checked up to 299
    // against 300.
    for (int32_t label = 1; label < 300; ++label)
        EXPECT_NE(DefaultColour(label), DefaultColour(label + 1)) << label;
}

TEST(SegLabels, AFileThatCannotBeReadIsNamed) {
    try {
        ReadLabelsFile("/nonexistent/labels.json");
        ADD_FAILURE() << "read";
    } catch (const std::runtime_error& error) {
        // The whole text is compared: the path as given, then the reason, with no system error
        // text added.
        EXPECT_STREQ(error.what(), "/nonexistent/labels.json: cannot be read");
    }
}

}  // namespace
}  // namespace qv::seg

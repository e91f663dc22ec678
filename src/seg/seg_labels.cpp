/*
 * Reads a JSON labels file into a table by label value, and builds the full description of a
 * segment from that table and the defaults. ReadLabelsFile passes the text to ParseLabels, where a
 * KeyPath follows the parser to catch repeated keys and to say where it stands; the finished
 * document then goes entry by entry through ReadEntry and the field readers. The first problem
 * found ends the reading with an exception whose message starts with the file and, where known,
 * the label and field. LabelFor does its filling in afterwards, so a table holds only what the
 * file gave.
 */
#include "seg/seg_labels.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace qv::seg {

namespace {

using nlohmann::json;

// Twenty colours that tell neighbouring labels apart on grey images.
constexpr std::array<std::array<uint8_t, 3>, 20> kPalette{{
    {230, 25, 75},   {60, 180, 75},   {255, 225, 25},  {0, 130, 200},   {245, 130, 48},
    {145, 30, 180},  {70, 240, 240},  {240, 50, 230},  {210, 245, 60},  {250, 190, 212},
    {0, 128, 128},   {220, 190, 255}, {170, 110, 40},  {255, 250, 200}, {128, 0, 0},
    {170, 255, 195}, {128, 128, 0},   {255, 215, 180}, {0, 0, 128},     {128, 128, 128},
}};

// Derives from std::runtime_error and not from the JSON library's exceptions, so one thrown inside
// the parser's callback passes the catch clauses of ParseLabels with its message unchanged.
class LabelsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Never returns, which the callers rely on: they use a value right after the check that would have
// failed, with no else branch.
[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw LabelsError(where + ": " + what);
}

std::string TypeName(const json& value) {
    return value.type_name();
}

// A missing field and an unusable one get different messages. Both stop here, so a caller always
// receives a non-empty text.
std::string TextField(const json& object, const char* field, const std::string& where) {
    const auto it = object.find(field);
    if (it == object.end()) Fail(where, std::string("needs \"") + field + "\"");
    if (!it->is_string() || it->get_ref<const std::string&>().empty())
        Fail(where, std::string("\"") + field + "\" must be a non-empty text");
    return it->get<std::string>();
}

Code ReadCode(const json& value, const std::string& where) {
    if (!value.is_object())
        Fail(where, "must be an object with \"code\", \"scheme\" and \"meaning\", not " + TypeName(value));
    // Unknown fields are refused before the known ones are read, so a misspelt "meening" is named
    // itself instead of being reported as a missing "meaning".
    for (const auto& [field, ignored] : value.items())
        if (field != "code" && field != "scheme" && field != "meaning")
            Fail(where, "unknown field \"" + field + "\" (it takes \"code\", \"scheme\", \"meaning\")");
    // Braces evaluate from left to right, so when several fields are missing the message names the
    // first of code, scheme and meaning.
    return {TextField(value, "code", where), TextField(value, "scheme", where),
            TextField(value, "meaning", where)};
}

// Gives -1 for anything but a hexadecimal digit, which ReadColour tests before it combines two
// digits.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::array<uint8_t, 3> ReadColour(const json& value, const std::string& where) {
    constexpr const char* kForm = "must be [R, G, B] of whole numbers from 0 to 255 or \"#RRGGBB\"";
    std::array<uint8_t, 3> rgb{};
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (text.size() != 7 || text[0] != '#') Fail(where, kForm);
        // Each component takes two digits from position 1 + 2 * i: "#DD8265" gives 13 * 16 + 13 =
        // 221, then 130 and 101.
        for (size_t i = 0; i < 3; ++i) {
            const int high = HexDigit(text[1 + 2 * i]), low = HexDigit(text[2 + 2 * i]);
            if (high < 0 || low < 0) Fail(where, kForm);
            rgb[i] = static_cast<uint8_t>(high * 16 + low);
        }
        return rgb;
    }
    if (!value.is_array() || value.size() != 3) Fail(where, kForm);
    for (size_t i = 0; i < 3; ++i) {
        const json& component = value[i];
        // A number written as 1.0 is a floating-point value to the parser and is refused. An
        // unsigned number too large for int64_t turns negative in the conversion and fails the
        // first comparison.
        if (!component.is_number_integer() || component.get<int64_t>() < 0 || component.get<int64_t>() > 255)
            Fail(where, kForm);
        rgb[i] = static_cast<uint8_t>(component.get<int64_t>());
    }
    return rgb;
}

void ReadAlgorithm(const json& value, const std::string& where, LabelEntry& entry) {
    if (!value.is_object())
        Fail(where, "must be an object with \"type\" (and \"name\"), not " + TypeName(value));
    for (const auto& [field, ignored] : value.items())
        if (field != "type" && field != "name")
            Fail(where, "unknown field \"" + field + "\" (it takes \"type\", \"name\")");
    const std::string type = TextField(value, "type", where);
    if (type == "MANUAL") {
        entry.algorithm = AlgorithmType::kManual;
    } else if (type == "SEMIAUTOMATIC") {
        entry.algorithm = AlgorithmType::kSemiautomatic;
    } else if (type == "AUTOMATIC") {
        entry.algorithm = AlgorithmType::kAutomatic;
    } else {
        Fail(where, "\"type\" is MANUAL, SEMIAUTOMATIC or AUTOMATIC, not \"" + type + "\"");
    }
    if (value.contains("name")) entry.algorithm_name = TextField(value, "name", where);
    // The algorithm is set by now, as the branch for an unknown type does not return. A manual
    // algorithm may carry a name too, but only the other two must.
    if (*entry.algorithm != AlgorithmType::kManual && entry.algorithm_name.empty())
        Fail(where, "a " + type + " algorithm needs its \"name\"");
}

// A label value written as a key: digits only, 1 to kLargestLabel.
int32_t LabelKey(const std::string& key, const std::string& name) {
    // The limit of five digits keeps std::stoi from overflowing; the range test below then refuses
    // 0 and values such as 65536 to 99999. Leading zeros pass, so "01" is label 1.
    const bool digits =
        !key.empty() && key.size() <= 5 && key.find_first_not_of("0123456789") == std::string::npos;
    const int32_t label = digits ? std::stoi(key) : 0;
    if (!digits || label < 1 || label > kLargestLabel)
        Fail(name, "key \"" + key + "\" is not a label value (a whole number from 1 to 65535)");
    return label;
}

// Segment labels are Long Strings: at most 64 characters, no backslash or control character.
void CheckName(const std::string& text, const std::string& where) {
    if (text.empty()) Fail(where, "\"name\" must be a non-empty text");
    // The size is in bytes, which are characters for every name that gets through, since the last
    // loop admits ASCII alone.
    if (text.size() > 64) Fail(where, "\"name\" is longer than 64 characters");
    // Without the cast, bytes from 0x80 up would be negative where char is signed and be reported
    // as control characters.
    for (const char c : text)
        if (c == '\\' || static_cast<unsigned char>(c) < 0x20)
            Fail(where, "\"name\" may not hold a backslash or control character");
    // Segment labels go in the default character set, whatever the series'.
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            Fail(where, "\"name\" holds characters beyond ASCII, which a segment label cannot carry here");
}

// A plain text sets the name alone. In an object only the fields present are set, and the rest
// stay empty optionals so that LabelFor can tell them from given values.
LabelEntry ReadEntry(const json& value, const std::string& where) {
    LabelEntry entry;
    if (value.is_string()) {
        CheckName(value.get<std::string>(), where);
        entry.name = value.get<std::string>();
        return entry;
    }
    if (!value.is_object()) Fail(where, "must be a name or an object, not " + TypeName(value));
    for (const auto& [field, item] : value.items()) {
        // Field readers get the place down to the field, such as labels.json: label 1 "color", so
        // their messages need not repeat it.
        const std::string at = where + " \"" + field + "\"";
        if (field == "name") {
            if (!item.is_string()) Fail(where, "\"name\" must be a non-empty text");
            CheckName(item.get<std::string>(), where);
            entry.name = item.get<std::string>();
        } else if (field == "color" || field == "colour") {
            entry.rgb = ReadColour(item, at);
        } else if (field == "category") {
            entry.category = ReadCode(item, at);
        } else if (field == "type") {
            entry.type = ReadCode(item, at);
        } else if (field == "algorithm") {
            ReadAlgorithm(item, at, entry);
        } else {
            Fail(where, "unknown field \"" + field + "\" (it takes name, color, category, type, algorithm)");
        }
    }
    return entry;
}

// Where the parser stands: the key it is under in each object it is in,
// those objects' keys so far, and the label and fields they make.
class KeyPath {
public:
    // Both stacks grow and shrink together, one level for each open object; arrays and plain
    // values leave them alone. A key event always comes inside an object, so back() has a level to
    // refer to.
    void Follow(json::parse_event_t event, const json& parsed, const std::string& name) {
        switch (event) {
            case json::parse_event_t::object_start:
                keys_.emplace_back();
                current_.emplace_back();
                break;
            case json::parse_event_t::object_end:
                keys_.pop_back();
                current_.pop_back();
                break;
            case json::parse_event_t::key: {
                const std::string& key = parsed.get_ref<const std::string&>();
                // The innermost level is left out of the place because it still holds the key read
                // before this one. A second "name" within label 1 is thus reported at label 1, and
                // a repeated label at the file alone.
                if (!keys_.back().insert(key).second)
                    Fail(Where(name, current_.size() - 1), "key \"" + key + "\" is given twice");
                current_.back() = key;
                break;
            }
            default:
                break;
        }
    }
    // "labels.json: label 1 \"color\"": the file, the label and the fields
    // of the first `depth` objects.
    std::string Where(const std::string& name, size_t depth = std::string::npos) const {
        std::string where = name;
        // An empty key ends the path: an object just opened has none yet.
        for (size_t i = 0; i < std::min(depth, current_.size()) && !current_[i].empty(); ++i)
            where += i == 0 ? ": label " + current_[i] : " \"" + current_[i] + "\"";
        return where;
    }

private:
    // One set for each open object, so the same field name may occur under different labels.
    std::vector<std::set<std::string>> keys_;
    std::vector<std::string> current_;
};

// The number a message of the parser quotes ("... parsing '1e999'"), or the message.
std::string QuotedNumber(const std::string& what) {
    // Searches from both ends; with no pair of quotes the whole message is returned.
    const size_t open = what.find('\''), close = what.rfind('\'');
    return open != std::string::npos && close > open ? what.substr(open + 1, close - open - 1) : what;
}

// The parser's own message without its "[json.exception...] " tag.
std::string ParserMessage(const std::string& what) {
    const size_t tag_end = what.find("] ");
    return tag_end == std::string::npos ? what : what.substr(tag_end + 2);
}

}  // namespace

LabelTable ParseLabels(const std::string& text, const std::string& name) {
    // The parser keeps the last of two equal keys without a word: the keys
    // of each object are checked as it reads them, and where it stands names
    // a number it cannot hold.
    KeyPath path;
    // Returning true keeps every value in the document; the callback only watches.
    const auto callback = [&](int, json::parse_event_t event, json& parsed) {
        path.Follow(event, parsed, name);
        return true;
    };
    json document;
    try {
        document = json::parse(text, callback);
    } catch (const json::parse_error& error) {
        Fail(name, "not JSON (" + ParserMessage(error.what()) + ")");
    } catch (const json::out_of_range& error) {
        // The parser stops at the number, so path still stands at the field that holds it.
        Fail(path.Where(name), "the number " + QuotedNumber(error.what()) + " is out of range");
    }
    if (!document.is_object()) Fail(name, "must be a JSON object of label values, not " + TypeName(document));
    LabelTable table;
    for (const auto& [key, value] : document.items()) {
        const int32_t label = LabelKey(key, name);
        // Catches what KeyPath cannot: "1" and "01" differ as keys but give the same label.
        if (table.count(label)) Fail(name, "label " + std::to_string(label) + " is given twice");
        table[label] = ReadEntry(value, name + ": label " + key);
    }
    return table;
}

LabelTable ReadLabelsFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) Fail(path, "cannot be read");
    std::ostringstream text;
    text << file.rdbuf();
    // An empty file is no read error; it goes on to the parser and is reported as not JSON.
    if (file.bad()) Fail(path, "cannot be read");
    return ParseLabels(text.str(), path);
}

// Label 21 is the first past the palette: 21 * 137.50776405 leaves about 7.66 degrees, so hue is
// 0.128 and x is 0.128. The first sextant {1, x, 0} times 229.5 then rounds to (230, 29, 0).
std::array<uint8_t, 3> DefaultColour(int32_t label) {
    if (label >= 1 && label <= static_cast<int32_t>(kPalette.size())) return kPalette[label - 1];
    // Beyond the palette, hues a golden angle apart, bright and saturated.
    const double hue = std::fmod(label * 137.50776405, 360.0) / 60.0;
    // x rises from 0 to 1 and falls back over each pair of sextants, so the colour changes without
    // a jump where two of them meet.
    const double x = 1.0 - std::fabs(std::fmod(hue, 2.0) - 1.0);
    const std::array<std::array<double, 3>, 6> sextants{
        {{1, x, 0}, {x, 1, 0}, {0, 1, x}, {0, x, 1}, {x, 0, 1}, {1, 0, x}}};
    const auto& rgb = sextants[static_cast<size_t>(hue) % 6];
    constexpr double kValue = 0.9 * 255.0;
    return {static_cast<uint8_t>(std::lround(rgb[0] * kValue)),
            static_cast<uint8_t>(std::lround(rgb[1] * kValue)),
            static_cast<uint8_t>(std::lround(rgb[2] * kValue))};
}

// Starts from a complete default segment and overwrites only what the entry gives, so a label
// without an entry is still usable.
SegmentLabel LabelFor(const LabelTable& table, int32_t label) {
    SegmentLabel segment{"Segment " + std::to_string(label),
                         DefaultColour(label),
                         kAnatomicalStructure,
                         kTissue,
                         AlgorithmType::kManual,
                         ""};
    const auto it = table.find(label);
    if (it == table.end()) return segment;
    const LabelEntry& entry = it->second;
    if (entry.name) segment.name = *entry.name;
    if (entry.rgb) segment.rgb = *entry.rgb;
    if (entry.category) segment.category = *entry.category;
    if (entry.type) segment.type = *entry.type;
    if (entry.algorithm) segment.algorithm = *entry.algorithm;
    // Copied without a test: ReadAlgorithm sets a name only along with a type, so an entry without
    // an algorithm leaves it empty, which suits the manual default.
    segment.algorithm_name = entry.algorithm_name;
    return segment;
}

}  // namespace qv::seg

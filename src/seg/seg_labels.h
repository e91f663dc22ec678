// What each label value of a label map stands for: its segment's label,
// colour and coded category and type, from a small JSON file or by default.
//
//   {
//     "1": {"name": "Liver", "color": [221, 130, 101],
//           "category": {"code": "123037004", "scheme": "SCT", "meaning": "Anatomical Structure"},
//           "type": {"code": "10200004", "scheme": "SCT", "meaning": "Liver"},
//           "algorithm": {"type": "AUTOMATIC", "name": "nnU-Net"}},
//     "2": "Spleen"
//   }
//
// A value given as a plain text is the segment's name alone. Every field is
// optional; what is left out takes its default.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace qv::seg {

// A coded concept: Code Value, Coding Scheme Designator, Code Meaning.
struct Code {
    std::string value;
    std::string scheme;
    std::string meaning;
    friend bool operator==(const Code&, const Code&) = default;
};

inline const Code kAnatomicalStructure{"91723000", "SCT", "Anatomical Structure"};
inline const Code kTissue{"85756007", "SCT", "Tissue"};

// How a segment was made, as Segment Algorithm Type says it.
enum class AlgorithmType { kManual, kSemiautomatic, kAutomatic };

struct SegmentLabel {
    std::string name;
    std::array<uint8_t, 3> rgb{};
    Code category;
    Code type;
    AlgorithmType algorithm = AlgorithmType::kManual;
    std::string algorithm_name;  // required unless manual
};

// The largest label value: a segment's number is a 16-bit value.
inline constexpr int32_t kLargestLabel = 65535;

// One entry of a labels file: what it gives.
struct LabelEntry {
    std::optional<std::string> name;
    std::optional<std::array<uint8_t, 3>> rgb;
    std::optional<Code> category;
    std::optional<Code> type;
    std::optional<AlgorithmType> algorithm;
    std::string algorithm_name;
};

// The entries of a labels file, by label value.
using LabelTable = std::map<int32_t, LabelEntry>;

// Reads a labels file. Throws std::runtime_error with one line naming the
// file and what is wrong (not JSON, a key that is not a label value, an
// unknown field, a colour or code that cannot be used).
LabelTable ReadLabelsFile(const std::string& path);
// The same from the file's text; `name` names it in messages.
LabelTable ParseLabels(const std::string& text, const std::string& name);

// The default colour of a label value: distinct for neighbouring values.
std::array<uint8_t, 3> DefaultColour(int32_t label);

// The segment of a label value: its entry in the table, the defaults filling
// what it leaves out ("Segment 3", DefaultColour, a generic tissue).
SegmentLabel LabelFor(const LabelTable& table, int32_t label);

}  // namespace qv::seg

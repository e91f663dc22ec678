/*
 * Adds up per-slice counts of how voxels were stored and words the result as text. A total takes
 * in each slice through Add; ValuesLine and InexactText then read it, and both take their wording
 * from InexactParts, so they list the same things in the same order. Real values are printed by
 * RealText, and two values count as one when their texts match.
 */
#include "encode/value_tally.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "ui/runtime.h"

namespace qv::convert {
namespace {

std::string Count(uint64_t n) {
    // The cast keeps the value for counts up to 2^63 - 1.
    return IntToStr(static_cast<int64_t>(n));
}

// One value, or "a to b" when the slices' templates differ.
std::string RangeText(const RealRange& range) {
    const std::string low = RealText(range.low), high = RealText(range.high);
    // Comparing the texts, not the doubles, avoids "0.1 to 0.1" when two values differ only beyond
    // float precision.
    return low == high ? low : low + " to " + high;
}

// Two sides, as "a" when they read alike, else "a and b".
std::string EitherText(const RealRange& range) {
    const std::string low = RealText(range.low), high = RealText(range.high);
    return low == high ? low : low + " and " + high;
}

std::vector<std::string> InexactParts(const ValueTally& t) {
    std::vector<std::string> parts;
    if (t.rounded > 0) {
        // The same test as in RangeText, so that "step of 2" goes with one value and "steps of 1
        // to 2" with two.
        const bool one_step = RealText(t.steps.low) == RealText(t.steps.high);
        parts.push_back(Count(t.rounded) + " rounded to the step" + (one_step ? " of " : "s of ") +
                        RangeText(t.steps) + " (at most " + RealText(t.largest_rounding) + ")");
    }
    // Both sides form one part and share the verb: "3 clipped below 0 and 5 above 4095".
    if (t.clipped_low > 0 && t.clipped_high > 0) {
        parts.push_back(Count(t.clipped_low) + " clipped below " + RangeText(t.low_limits) + " and " +
                        Count(t.clipped_high) + " above " + RangeText(t.high_limits));
    } else if (t.clipped_low > 0) {
        parts.push_back(Count(t.clipped_low) + " clipped below " + RangeText(t.low_limits));
    } else if (t.clipped_high > 0) {
        parts.push_back(Count(t.clipped_high) + " clipped above " + RangeText(t.high_limits));
    }
    if (t.not_a_number > 0)
        parts.push_back(Count(t.not_a_number) + " not a number (stored as " +
                        RangeText(t.not_a_number_stored) + ")");
    if (t.infinite > 0)
        parts.push_back(Count(t.infinite) + " infinite (stored as " + EitherText(t.infinite_stored) + ")");
    return parts;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

}  // namespace

bool ValueTally::Alarming() const {
    return clipped_low + clipped_high + not_a_number + infinite > 0;
}

void ValueTally::Add(const ValueTally& part, int32_t slice) {
    // Slices may be added in any order.
    if (part.Inexact() > 0 && (first_inexact_slice < 0 || slice < first_inexact_slice))
        first_inexact_slice = slice;
    voxels += part.voxels;
    rounded += part.rounded;
    clipped_low += part.clipped_low;
    clipped_high += part.clipped_high;
    not_a_number += part.not_a_number;
    infinite += part.infinite;
    if (part.largest_rounding > largest_rounding) largest_rounding = part.largest_rounding;
    // Note skips an empty range; otherwise a slice without rounded voxels would widen the steps to
    // infinity.
    steps.Note(part.steps);
    low_limits.Note(part.low_limits);
    high_limits.Note(part.high_limits);
    not_a_number_stored.Note(part.not_a_number_stored);
    infinite_stored.Note(part.infinite_stored);
}

std::string ValuesLine(const ValueTally& tally) {
    const std::string voxels = Count(tally.voxels) + (tally.voxels == 1 ? " voxel" : " voxels");
    // The brackets make a std::string first, as two character pointers cannot be added. A tally of
    // no voxels also ends here.
    if (tally.Inexact() == 0) return kValuesPrefix + ("all " + voxels) + " stored exactly";
    // Some count is above zero here, so the list is not empty and the line cannot end in a comma.
    return kValuesPrefix + voxels + ": " + Count(tally.Exact()) + " stored exactly, " +
           Joined(InexactParts(tally));
}

std::string InexactText(const ValueTally& tally) {
    return Joined(InexactParts(tally));
}

std::string RealText(double value) {
    const auto as_float = value == 0 ? 0.0f : static_cast<float>(value);  // no "-0"
    if (!std::isfinite(as_float)) return std::isnan(as_float) ? "NaN" : as_float > 0 ? "inf" : "-inf";
    // The shortest text that reads back as the float, whatever the locale; in
    // positional notation where a reader writes it so ("0.0004", never
    // "4e-04"), as Python prints numbers.
    const float magnitude = std::fabs(as_float);
    // Zero is below 1e-4, so it needs its own test to print as "0" and not "0e+00".
    const bool positional = magnitude == 0 || (magnitude >= 1e-4f && magnitude < 1e16f);
    const auto notation = positional ? std::chars_format::fixed : std::chars_format::scientific;
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, as_float, notation);
    // to_chars writes no terminating null, so the string is built from both ends.
    return error == std::errc() ? std::string(text, end) : std::string("?");
}

}  // namespace qv::convert

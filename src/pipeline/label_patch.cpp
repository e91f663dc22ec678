/*
 * Overwrites chosen header values inside a file's image without moving any other byte. Survey goes
 * over the templates first and gathers the room they have, Refusal judges the chosen values
 * against that, and Patch then writes into one image at a time. Lines reports from the counters of
 * both passes: kept_ grows in Survey and derived_ in Patch, so its totals are right only when both
 * have seen the same files.
 */
#include "pipeline/label_patch.h"

#include <algorithm>

#include "pipeline/image_type.h"

namespace qv::convert {
namespace {

constexpr uint16_t kImageType[2] = {0x0008, 0x0008};
constexpr uint16_t kSeriesDescription[2] = {0x0008, 0x103E};
constexpr uint16_t kWindowCenter[2] = {0x0028, 0x1050};
constexpr uint16_t kWindowWidth[2] = {0x0028, 0x1051};

// The value of an element the scan found at offset: where it is and how long
// its header says it is; not present when no header of that tag stands there.
ValueSpan ValueAt(const CompactRecord& record, Bytes image, int32_t offset, const uint16_t (&tag)[2]) {
    if (offset <= 0) return {};
    const int64_t length =
        ValueLengthAt(image, offset, tag[0], tag[1], record.little_endian, record.implicit_vr);
    // A value running past the end of the image counts as absent, so whoever reads or writes
    // through a present span stays inside the buffer.
    if (length < 0 || offset + length > static_cast<int64_t>(image.size())) return {};
    return {offset, length};
}

// The value's text: up to its first zero byte, without trailing blanks.
std::string TextOf(Bytes image, ValueSpan value) {
    const auto* begin = reinterpret_cast<const char*>(image.data() + value.offset);
    return std::string(begin, static_cast<size_t>(TextLength(image, value)));
}

// Text and then blanks over the whole value; fits has been checked.
void PutPadded(std::span<uint8_t> image, ValueSpan value, const std::string& text) {
    // Covers the whole value, not just the text, so that no tail of a longer old text remains:
    // "HEAD" over an 8-byte value leaves four blanks behind it.
    for (int64_t i = 0; i < value.length; ++i) {
        const auto k = static_cast<size_t>(i);
        image[static_cast<size_t>(value.offset + i)] = static_cast<uint8_t>(k < text.size() ? text[k] : ' ');
    }
}

// The Image Type text that says DERIVED, or nothing when the value cannot.
std::optional<std::string> DerivedText(Bytes image, ValueSpan type) {
    if (!type.Present()) return std::nullopt;
    const std::string text = TextOf(image, type);
    if (text.empty()) return std::nullopt;
    // The room is the full length in the header, padding included, so a trailing blank of the old
    // value can serve the longer text.
    return DerivedImageType(text, static_cast<size_t>(type.length));
}

bool Fits(ValueSpan value, const std::string& text) {
    return value.Present() && static_cast<int64_t>(text.size()) <= value.length;
}

}  // namespace

void LabelPatch::Survey(const CompactRecord& record, Bytes image, const std::string& path) {
    if (!labels_.keep_image_type) {
        const ValueSpan type = ValueAt(record, image, record.image_type_pos, kImageType);
        // kept_ goes up only when DerivedText gives nothing, and only the first such file supplies
        // the example for the memo.
        if (!DerivedText(image, type) && kept_++ == 0) {
            const std::string text = type.Present() ? TextOf(image, type) : std::string();
            first_kept_ = path + (text.empty() ? std::string(" has none") : " says " + text);
        }
    }
    if (labels_.description) {
        const ValueSpan value = ValueAt(record, image, record.series_description_pos, kSeriesDescription);
        description_room_.Note(value.length, path);
    }
    if (labels_.window) {
        const ValueSpan center = ValueAt(record, image, record.window_center_pos, kWindowCenter);
        const ValueSpan width = ValueAt(record, image, record.window_width_pos, kWindowWidth);
        center_room_.Note(center.length, path);
        width_room_.Note(width.length, path);
        // A backslash separates the values of one element, so finding one in the center means
        // several windows.
        if (center.Present() && TextOf(image, center).find('\\') != std::string::npos)
            several_windows_ = true;
    }
}

std::string LabelPatch::Refusal() const {
    // The description is judged first, so when both it and the window fail, only its refusal is
    // returned.
    if (labels_.description) {
        if (std::string refusal = DescriptionRefusal(*labels_.description, description_room_);
            !refusal.empty())
            return refusal;
    }
    if (labels_.window) return WindowRefusal(*labels_.window, center_room_, width_room_);
    return {};
}

std::string LabelPatch::Patch(const CompactRecord& record, std::span<uint8_t> image) {
    // Every value is found and fits before the first byte changes.
    ValueSpan description, center, width;
    if (labels_.description) {
        description = ValueAt(record, image, record.series_description_pos, kSeriesDescription);
        // Checked again for this file although Refusal has judged the survey; returning here
        // leaves the image untouched.
        if (!Fits(description, *labels_.description))
            return "its Series Description has no room for the new one";
    }
    if (labels_.window) {
        center = ValueAt(record, image, record.window_center_pos, kWindowCenter);
        width = ValueAt(record, image, record.window_width_pos, kWindowWidth);
        if (!Fits(center, labels_.window->center) || !Fits(width, labels_.window->width))
            return "its Window Center or Width has no room for the new window";
    }
    if (labels_.description) PutPadded(image, description, *labels_.description);
    if (labels_.window) {
        PutPadded(image, center, labels_.window->center);
        PutPadded(image, width, labels_.window->width);
    }
    // From here on nothing can fail: the description and window are already written, so each way
    // out returns the empty text.
    if (labels_.keep_image_type) return {};

    const ValueSpan type = ValueAt(record, image, record.image_type_pos, kImageType);
    const std::string before = type.Present() ? TextOf(image, type) : std::string();
    const std::optional<std::string> after = DerivedText(image, type);
    if (!after) return {};  // the survey has noted it
    // An unchanged text is not written back, which leaves the value's bytes exactly as they were.
    if (*after != before) PutPadded(image, type, *after);
    const std::string rewrite = *after == before ? *after + " (as it was)" : *after + " (was " + before + ")";
    // The first rewrite is the yardstick for the rest. It includes the old text, so two files that
    // both end as "DERIVED\PRIMARY" but began differently count as different, and one_rewrite_
    // then stays false.
    if (derived_++ == 0) {
        first_rewrite_ = rewrite;
    } else if (rewrite != first_rewrite_) {
        one_rewrite_ = false;
    }
    return {};
}

std::vector<std::string> LabelPatch::Lines() const {
    std::vector<std::string> lines;
    if (derived_ > 0) {
        lines.push_back(one_rewrite_ ? "Image Type: " + first_rewrite_
                                     : "Image Type: DERIVED in " + std::to_string(derived_) +
                                           " files, the first " + first_rewrite_);
    }
    // With 57 files derived and 3 kept this says "3 of 60 files". When keep_image_type is set both
    // counters stay 0, and neither Image Type line appears.
    if (kept_ > 0) {
        // A plain memo line: such templates (no Image Type at all, mostly) are
        // written exactly as before.
        const size_t files = derived_ + kept_;
        lines.push_back("Image Type: written as it was in " +
                        (kept_ == files ? std::string("every file")
                                        : std::to_string(kept_) + " of " + std::to_string(files) + " files") +
                        ", which cannot say DERIVED in place (" + first_kept_ + ")");
    }
    if (labels_.window) {
        lines.push_back("Window: Window Center " + labels_.window->center + ", Window Width " +
                        labels_.window->width +
                        (several_windows_ ? " (in place of the templates' several windows)" : ""));
    }
    return lines;
}

}  // namespace qv::convert

/*
 * Packs one-bit frames end to end into bytes, and turns the slices of a label map into such
 * frames. LabelFrames reads a slice's values into one reused buffer, refuses what is not a label,
 * and packs one frame for each non-zero label found, stored under that label until TakeFrames
 * hands the frames over numbered by segment. Those frames are packed on their own, the form that
 * FrameBits::AppendPacked joins on at whatever bit the frames before it ended. Labels has to be
 * read before TakeFrames, which empties the store.
 */
#include "seg/seg_frames.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "seg/seg_labels.h"

namespace qv::seg {

// With frames of 35 pixels the second starts at bit 35, which is bit 3 of byte 4: five pixels go
// in singly up to bit 40, the next 24 as three whole bytes, the last six singly, leaving bits_ at
// 70 in 9 bytes.
void FrameBits::Append(std::span<const uint8_t> frame) {
    if (frame.size() != pixels_per_frame_) throw std::logic_error("a frame of another size");
    bytes_.resize((bits_ + frame.size() + 7) / 8, 0);
    size_t bit = bits_;
    // Whole bytes once the frame's start is aligned; bit by bit until then
    // and for the tail.
    size_t i = 0;
    for (; i < frame.size() && bit % 8 != 0; ++i, ++bit)
        if (frame[i]) bytes_[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    for (; i + 8 <= frame.size(); i += 8, bit += 8) {
        unsigned byte = 0;
        for (unsigned b = 0; b < 8; ++b) byte |= (frame[i + b] != 0 ? 1u : 0u) << b;
        // Assigned, not ORed: bit is a multiple of 8 here, so the byte belongs to this frame
        // alone.
        bytes_[bit / 8] = static_cast<uint8_t>(byte);
    }
    for (; i < frame.size(); ++i, ++bit)
        if (frame[i]) bytes_[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    bits_ = bit;
    ++frames_;
}

void FrameBits::AppendPacked(std::span<const uint8_t> packed) {
    if (packed.size() != (pixels_per_frame_ + 7) / 8)
        throw std::logic_error("a packed frame of another size");
    const size_t shift = bits_ % 8;
    size_t at = bits_ / 8;
    // One byte more than the frame, so the write to at + 1 stays inside for the last byte too. The
    // ORs below need the bits from bits_ on to be zero, so a packed frame with stray bits in its
    // padding would set pixels of the next frame.
    bytes_.resize(at + packed.size() + 1, 0);
    for (const uint8_t byte : packed) {
        // With a shift of 3, a byte's low five bits land in bits 3 to 7 here and its high three in
        // bits 0 to 2 of the next byte.
        bytes_[at] |= static_cast<uint8_t>(byte << shift);
        if (shift != 0) bytes_[at + 1] |= static_cast<uint8_t>(byte >> (8 - shift));
        ++at;
    }
    bits_ += pixels_per_frame_;
    bytes_.resize((bits_ + 7) / 8);  // what was cut holds only the frame's zero padding
    ++frames_;
}

std::vector<uint8_t> PackFrame(std::span<const uint8_t> pixels) {
    FrameBits bits(pixels.size());
    bits.Append(pixels);
    std::vector<uint8_t> bytes = bits.Bytes();
    // Bytes() pads to an even length: 35 pixels come back as 6 bytes and are cut to 5, the size
    // AppendPacked insists on.
    bytes.resize((pixels.size() + 7) / 8);
    return bytes;
}

std::vector<uint8_t> FrameBits::Bytes() const {
    std::vector<uint8_t> bytes = bytes_;
    if (bytes.size() % 2 != 0) bytes.push_back(0);
    return bytes;
}

std::vector<uint8_t> FrameBits::TakeBytes() {
    std::vector<uint8_t> bytes = std::move(bytes_);
    if (bytes.size() % 2 != 0) bytes.push_back(0);
    // A moved-from vector has no promised content, so it is emptied before it is used again.
    bytes_.clear();
    bits_ = 0;
    frames_ = 0;
    return bytes;
}

namespace {

// The value as the shortest text that reads back to it; as a float where it
// is one (most label maps are float files), so 0.1f reads 0.1.
std::string ValueText(double value) {
    std::array<char, 32> text{};
    const auto as_float = static_cast<float>(value);
    const auto end = static_cast<double>(as_float) == value
                         ? std::to_chars(text.data(), text.data() + text.size(), as_float).ptr
                         : std::to_chars(text.data(), text.data() + text.size(), value).ptr;
    return std::string(text.data(), end);
}

// NaN goes first, since it is unequal to its own floor too. An infinity equals its floor and ends
// at the range message, as -1 does.
[[noreturn]] void NotALabel(double value) {
    if (std::isnan(value)) throw std::runtime_error("a value is not a number");
    if (value != std::floor(value)) throw std::runtime_error(ValueText(value) + " is not a whole number");
    throw std::runtime_error(ValueText(value) + " is beyond the label values 0 to 65535");
}

template <typename Raw>
double ValueOf(Raw raw, const convert::VoxelScaling& scaling) {
    return static_cast<double>(raw) * scaling.slope + scaling.intercept;
}

}  // namespace

LabelFrames::LabelFrames(const LabelSliceShape& shape)
    : shape_(shape), labels_(static_cast<size_t>(shape.rows) * static_cast<size_t>(shape.columns)) {}

void LabelFrames::AddSlice(int32_t slice, const convert::SliceValues& values) {
    if (values.bands) {
        // A large slice comes a band of rows at a time, each band its own
        // image of `columns` values a row.
        const int32_t band_rows = std::max(values.bands->BandRows(), 1);
        for (int32_t first = 0; first < shape_.rows; first += band_rows) {
            const int32_t count = std::min(band_rows, shape_.rows - first);
            // Band already gets the padding, so TakeRows is given none; only the target row,
            // first, moves on.
            TakeRows(values.bands->Band(shape_.pad_rows + first, count, shape_.pad_cols, shape_.columns),
                     shape_.columns, 0, 0, first, count);
        }
    } else {
        TakeRows(values, shape_.matrix_x, shape_.pad_rows, shape_.pad_cols, 0, shape_.rows);
    }
    // Reached only when every row has passed the check, so a slice that throws adds no frame.
    std::array<bool, kLargestLabel + 1> present{};
    for (const uint16_t label : labels_) present[label] = true;
    for (size_t label = 1; label < present.size(); ++label) {
        if (!present[label]) continue;
        by_label_[static_cast<uint16_t>(label)].emplace_back(slice, PackLabel(static_cast<uint16_t>(label)));
        ++frames_;
    }
}

void LabelFrames::TakeRows(const convert::SliceValues& values, int32_t matrix_x, int32_t pad_rows,
                           int32_t pad_cols, int32_t first_row, int32_t rows) {
    const ptrdiff_t row_step = values.row_step != 0 ? values.row_step : matrix_x;
    // With 2 padding rows, 3 padding columns and a step of 10, the image's first value is at index
    // 23.
    const ptrdiff_t first = pad_rows * row_step + pad_cols;
    for (int32_t r = 0; r < rows; ++r) {
        const ptrdiff_t at = first + r * row_step;
        uint16_t* out =
            labels_.data() + static_cast<size_t>(first_row + r) * static_cast<size_t>(shape_.columns);
        for (int32_t c = 0; c < shape_.columns; ++c) {
            const double value = values.floats  ? static_cast<double>(values.floats[at + c])
                                 : values.int16 ? ValueOf(values.int16[at + c], values.scaling)
                                                : ValueOf(values.uint16[at + c], values.scaling);
            // Negated as a whole so that NaN, for which every comparison is false, is refused. The
            // cast below relies on this range.
            if (!(value >= 0 && value <= kLargestLabel && value == std::floor(value))) NotALabel(value);
            out[c] = static_cast<uint16_t>(value);
        }
    }
}

std::vector<uint8_t> LabelFrames::PackLabel(uint16_t label) const {
    std::vector<uint8_t> bits((labels_.size() + 7) / 8, 0);
    const size_t whole = labels_.size() / 8;
    for (size_t byte = 0; byte < whole; ++byte) {
        const uint16_t* eight = labels_.data() + 8 * byte;
        unsigned value = 0;
        for (unsigned b = 0; b < 8; ++b) value |= (eight[b] == label ? 1u : 0u) << b;
        bits[byte] = static_cast<uint8_t>(value);
    }
    for (size_t i = 8 * whole; i < labels_.size(); ++i)
        if (labels_[i] == label) bits[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    return bits;
}

std::vector<int32_t> LabelFrames::Labels() const {
    std::vector<int32_t> labels;
    for (const auto& [label, frames] : by_label_) labels.push_back(label);
    return labels;
}

std::vector<PackedFrame> LabelFrames::TakeFrames() {
    std::vector<PackedFrame> frames;
    frames.reserve(frames_);
    uint16_t segment = 0;
    for (auto& [label, slices] : by_label_) {
        // Numbers follow the map's ascending order, so labels 3 and 7 become segments 1 and 2,
        // matching their places in Labels().
        ++segment;
        // Slices are read in the order the label map's file holds them; each
        // segment's frames follow the series.
        std::stable_sort(slices.begin(), slices.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [slice, bits] : slices) frames.push_back({segment, slice, std::move(bits)});
    }
    by_label_.clear();
    frames_ = 0;
    return frames;
}

bool BitAt(std::span<const uint8_t> bytes, size_t index) {
    return (bytes[index / 8] >> (index % 8)) & 1u;
}

}  // namespace qv::seg

// The Pixel Data of a binary segmentation: one bit a pixel, the frames one
// after another with no padding between them (a frame of 5 x 7 pixels ends
// three bits into a byte and the next frame begins in the same byte), the
// least significant bit of each byte first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "encode/pixel_encode.h"
#include "seg/seg_writer.h"

namespace qv::seg {

class FrameBits {
public:
    explicit FrameBits(size_t pixels_per_frame) : pixels_per_frame_(pixels_per_frame) {}

    // Appends one frame, a pixel set where its byte is non-zero. The frame
    // holds exactly pixels_per_frame bytes.
    void Append(std::span<const uint8_t> frame);
    // Appends one frame packed on its own (PackFrame).
    void AppendPacked(std::span<const uint8_t> packed);

    size_t Frames() const { return frames_; }
    // The packed bits, padded with zero bits to a whole byte and then to an
    // even length, as Pixel Data's value must be.
    std::vector<uint8_t> Bytes() const;
    // The same, handing the bytes over; the frames start again from none.
    std::vector<uint8_t> TakeBytes();

private:
    size_t pixels_per_frame_;
    size_t frames_ = 0;
    size_t bits_ = 0;
    std::vector<uint8_t> bytes_;
};

// One frame's pixels (set where non-zero) packed on their own: the bits from
// the first byte's least significant on, the last byte's unused bits zero.
std::vector<uint8_t> PackFrame(std::span<const uint8_t> pixels);

// Whether pixel `index` (of every frame, counted from the first bit) is set.
bool BitAt(std::span<const uint8_t> bytes, size_t index);

// Where a slice's image lies in the slice as the pipeline hands it out: the
// image's rows x columns from row pad_rows, column pad_cols of rows of
// matrix_x values (the row step of the values, when they give one).
struct LabelSliceShape {
    int32_t matrix_x = 0;
    int32_t pad_rows = 0;
    int32_t pad_cols = 0;
    int32_t rows = 0;
    int32_t columns = 0;
};

// The frames of a label map, slice by slice: each label present in a slice
// gives one frame of that slice. Only whole values from 0 to 65535 are labels;
// 0 is the background.
class LabelFrames {
public:
    explicit LabelFrames(const LabelSliceShape& shape);

    // Takes slice `slice`'s labels. Throws std::runtime_error saying the first
    // value that is not a label ("1.5 is not a whole number").
    void AddSlice(int32_t slice, const convert::SliceValues& values);

    // The labels present, ascending.
    std::vector<int32_t> Labels() const;
    // Hands over the frames, segment after segment (the labels ascending,
    // numbered from 1), each segment's in the order its slices were added.
    std::vector<PackedFrame> TakeFrames();
    // Frames kept so far.
    size_t FrameCount() const { return frames_; }

private:
    // Reads rows [first_row, first_row + rows) of the slice from values
    // whose images are matrix_x wide, the slice's image at (pad_rows, pad_cols).
    void TakeRows(const convert::SliceValues& values, int32_t matrix_x, int32_t pad_rows, int32_t pad_cols,
                  int32_t first_row, int32_t rows);
    LabelSliceShape shape_;
    // The pixels of the slice's labels that are `label`, packed on their own.
    std::vector<uint8_t> PackLabel(uint16_t label) const;

    std::vector<uint16_t> labels_;  // the slice's labels, rows x columns
    std::map<uint16_t, std::vector<std::pair<int32_t, std::vector<uint8_t>>>> by_label_;
    size_t frames_ = 0;
};

}  // namespace qv::seg

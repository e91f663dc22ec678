// Encapsulated pixel data: the value of a Pixel Data element of undefined
// length, an item sequence of a Basic Offset Table item and the compressed
// fragments, closed by a sequence delimiter. Reading it is a walk over the item
// headers that never looks outside the bytes it is given; writing it gives the
// value of a new file's Pixel Data. Always little endian, as every syntax that
// encapsulates is.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qv::codec {

// Bytes [offset, offset + length) of the bytes walked.
struct ByteRange {
    int64_t offset = 0;
    int64_t length = 0;
};

struct EncapsulatedPixels {
    // The Basic Offset Table: for each frame, where its first fragment's item
    // starts, counted from the first fragment's item. Empty for most
    // single-frame images.
    std::vector<uint32_t> offset_table;
    // Each fragment's value (without its item header), in the file's order.
    std::vector<ByteRange> fragments;
    // Just past the sequence delimiter: where the next element starts.
    int64_t end = 0;
    // Why the structure does not hold (one line, with the offset where it
    // breaks); empty when it does. When it does not, nothing else is to be used.
    std::string problem;

    bool Holds() const { return problem.empty(); }
};

// Walks the items from value_offset, the first byte after the Pixel Data
// element's header, reading bytes[0 .. size) only. The structure holds with a
// Basic Offset Table item (its length a multiple of 4), at least one fragment,
// every item within the bytes, and the sequence delimiter at the end.
EncapsulatedPixels ReadEncapsulatedPixels(std::span<const uint8_t> bytes, int64_t value_offset);

// The header of a Pixel Data element of undefined length in explicit VR
// little endian: tag (7FE0,0010), VR OB, undefined length. Its value is what
// AppendEncapsulatedValue writes.
inline constexpr uint8_t kEncapsulatedPixelDataHeader[12] = {0xE0, 0x7F, 0x10, 0x00, 'O',  'B',
                                                             0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};

// Appends to out the value of encapsulated pixel data that holds the given
// fragments of one frame: an empty Basic Offset Table item, an item per
// fragment (an odd one padded with a zero byte to even length), the sequence
// delimiter. A fragment must be shorter than 4 GiB.
void AppendEncapsulatedValue(std::span<const std::span<const uint8_t>> fragments, std::vector<uint8_t>& out);

}  // namespace qv::codec

/*
 * Walks an encapsulated Pixel Data value item by item and, in the other direction, writes one. The
 * reader moves a single position from item header to item header: the first item is taken as the
 * offset table and the later ones as fragments, noted as ranges of the caller's bytes instead of
 * copies. The sequence delimiter ends the walk, and a broken rule ends it through one shared exit
 * that drops what was gathered. The writer appends the same structure to the caller's vector.
 */
#include "codec/encapsulated_pixels.h"

#include <stdexcept>
#include <utility>

#include "codec/little_endian.h"

namespace qv::codec {
namespace {

constexpr uint32_t kItemTag = 0xFFFEE000;
constexpr uint32_t kSequenceDelimiterTag = 0xFFFEE0DD;
constexpr int64_t kItemHeader = 8;

// A tag as read little endian: group in the low half of the file's first four bytes.
uint32_t TagAt(std::span<const uint8_t> bytes, int64_t at) {
    const uint32_t raw = U32At(bytes, at);
    // The group comes first in the file, so the bytes FE FF 00 E0 read as 0xE000FFFE; swapping the
    // halves gives 0xFFFEE000, the form of the constants above.
    return raw << 16 | raw >> 16;
}

std::string Hex4(uint32_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(4, '0');
    for (int i = 3; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = kDigits[value & 0xF];
    return text;
}

std::string TagText(uint32_t tag) {
    return "(" + Hex4(tag >> 16) + "," + Hex4(tag & 0xFFFF) + ")";
}

std::string At(int64_t offset) {
    return " at offset " + std::to_string(offset);
}

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutItemHeader(std::vector<uint8_t>& out, uint32_t tag, uint32_t length) {
    // Undoes the swap of TagAt, because PutU32 writes the low byte first and the group has to
    // lead.
    PutU32(out, tag >> 16 | tag << 16);
    PutU32(out, length);
}

}  // namespace

EncapsulatedPixels ReadEncapsulatedPixels(std::span<const uint8_t> bytes, int64_t value_offset) {
    EncapsulatedPixels pixels;
    const auto size = static_cast<int64_t>(bytes.size());
    const auto fail = [&](std::string problem) {
        pixels.offset_table.clear();
        pixels.fragments.clear();
        pixels.problem = std::move(problem);
        return pixels;
    };
    if (value_offset < 0 || value_offset > size)
        return fail("the pixel data" + At(value_offset) + " lies outside the file");
    int64_t at = value_offset;
    bool table_read = false;
    while (true) {
        // The position never passes size, as each item is checked before it is stepped over; being
        // equal to size means the bytes stop exactly between two items.
        if (at + kItemHeader > size) {
            return fail("the pixel data ends" + At(at) +
                        (at == size ? " without its sequence delimiter" : " inside an item header") +
                        " (the file is cut)");
        }
        const uint32_t tag = TagAt(bytes, at);
        const uint32_t length = U32At(bytes, at + 4);
        if (tag == kSequenceDelimiterTag) {
            if (!table_read)
                return fail("the pixel data" + At(value_offset) + " has no Basic Offset Table item");
            if (pixels.fragments.empty())
                return fail("the pixel data" + At(value_offset) + " holds no fragment");
            pixels.end = at + kItemHeader;
            return pixels;
        }
        if (tag != kItemTag)
            return fail(TagText(tag) + At(at) + " stands in the pixel data where an item must");
        // Tested before the bounds check, which would otherwise report such an item as a cut file.
        if (length == 0xFFFFFFFF)
            return fail("the item" + At(at) + " of the pixel data has an undefined length");
        const int64_t value = at + kItemHeader;
        // The header check above keeps value within size, so the 64-bit difference cannot be
        // negative.
        if (length > size - value) {
            return fail((table_read ? "fragment " + std::to_string(pixels.fragments.size() + 1)
                                    : std::string("the Basic Offset Table")) +
                        At(at) + " runs past the end of the file (the file is cut)");
        }
        if (!table_read) {
            if (length % 4 != 0)
                return fail("the Basic Offset Table" + At(at) + " has a length of " + std::to_string(length) +
                            ", no multiple of 4");
            for (int64_t entry = value; entry < value + length; entry += 4)
                pixels.offset_table.push_back(U32At(bytes, entry));
            table_read = true;
        } else {
            pixels.fragments.push_back({value, length});
        }
        // Even an empty item advances by its 8 header bytes, so the walk always comes to an end.
        at = value + length;
    }
}

void AppendEncapsulatedValue(std::span<const std::span<const uint8_t>> fragments, std::vector<uint8_t>& out) {
    PutItemHeader(out, kItemTag, 0);
    for (const std::span<const uint8_t> fragment : fragments) {
        // A fragment of 5 bytes is written with length 6. The largest even length is 0xFFFFFFFE,
        // since 0xFFFFFFFF would mean undefined length.
        const size_t padded = fragment.size() + fragment.size() % 2;
        if (padded > 0xFFFFFFFE) throw std::length_error("a fragment of pixel data of 4 GiB or more");
        PutItemHeader(out, kItemTag, static_cast<uint32_t>(padded));
        out.insert(out.end(), fragment.begin(), fragment.end());
        if (padded != fragment.size()) out.push_back(0);
    }
    PutItemHeader(out, kSequenceDelimiterTag, 0);
}

}  // namespace qv::codec

// The walk over encapsulated pixel data's items: what it finds in a sound
// value, where it names the break in a broken one, and the value it writes.
#include "codec/encapsulated_pixels.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qv::codec::encapsulated_pixels_test {
namespace {

// Least significant byte first, as DICOM's little endian syntaxes store numbers.
void Put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// A tag is stored as group, then element, so the group takes the low half: element 0xE000 makes
// 0xE000FFFE, written FE FF 00 E0. The sequence delimiter has the same form with no value. The
// length is written as it is, without padding, so callers pass values of even length.
void PutItem(std::vector<uint8_t>& out, uint16_t element, const std::vector<uint8_t>& value) {
    Put32(out, 0xFFFEu | uint32_t{element} << 16);
    Put32(out, static_cast<uint32_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

// Ten bytes of something in front, the value at 10: an offset table of one
// entry, fragments of 4 and 6 bytes, the delimiter, and an element behind.
constexpr int64_t kValueAt = 10;
// With 8 bytes of header per item, the table stands at 10, the fragments at 22 and 34, the
// delimiter at 48 and the element behind it at 56; the whole is 64 bytes long. The offsets in the
// messages tested below follow from these.
std::vector<uint8_t> SoundValue() {
    std::vector<uint8_t> bytes(kValueAt, 0xAB);
    PutItem(bytes, 0xE000, {0, 0, 0, 0});
    PutItem(bytes, 0xE000, {1, 2, 3, 4});
    PutItem(bytes, 0xE000, {5, 6, 7, 8, 9, 10});
    PutItem(bytes, 0xE0DD, {});
    bytes.insert(bytes.end(), {0xFC, 0xFF, 0xFC, 0xFF, 'O', 'B', 0, 0});
    return bytes;
}

TEST(EncapsulatedPixels, FindsTheOffsetTableTheFragmentsAndTheEnd) {
    const std::vector<uint8_t> bytes = SoundValue();
    const EncapsulatedPixels pixels = ReadEncapsulatedPixels(bytes, kValueAt);
    ASSERT_TRUE(pixels.Holds()) << pixels.problem;
    EXPECT_EQ(pixels.offset_table, std::vector<uint32_t>{0});
    ASSERT_EQ(pixels.fragments.size(), 2u);
    // Offsets point at a fragment's bytes and not at its item header, hence the 8 added: 30 here
    // and 42 for the second.
    EXPECT_EQ(pixels.fragments[0].offset, kValueAt + 12 + 8);
    EXPECT_EQ(pixels.fragments[0].length, 4);
    EXPECT_EQ(pixels.fragments[1].offset, kValueAt + 12 + 12 + 8);
    EXPECT_EQ(pixels.fragments[1].length, 6);
    // The end lies right behind the delimiter, at 56 of 64 bytes; the element that follows is not
    // part of the value.
    EXPECT_EQ(pixels.end, static_cast<int64_t>(bytes.size()) - 8);
}

TEST(EncapsulatedPixels, NamesWhereABrokenStructureBreaks) {
    using Change = std::function<void(std::vector<uint8_t>&)>;
    // The item offsets within SoundValue: 10, 22, 34 and 48. A change to the sizes there must be
    // made here and in the messages too.
    const int64_t table = kValueAt, first = table + 12, second = first + 12, delimiter = second + 14;
    // Byte 7 of an item is the highest of its length, so 0x7F there turns 4 into 0x7F000004. The
    // table's 0xFF gives 0xFF000004, which is huge but still not the undefined length 0xFFFFFFFF
    // that has its own case. Setting byte 2 to 0x10 turns element E000 into E010. Fragments are
    // numbered from 1 in the messages.
    const struct {
        const char* what;
        // Applied to a fresh sound value for each case, so changes do not add up.
        Change change;
        // The last two cases leave the bytes alone and move the start instead, once past the end
        // and once before the beginning.
        int64_t value_at;
        std::string problem;
    } cases[] = {
        {"cut before the delimiter", [&](auto& b) { b.resize(delimiter); }, kValueAt,
         "the pixel data ends at offset 48 without its sequence delimiter (the file is cut)"},
        {"cut inside an item header", [&](auto& b) { b.resize(second + 5); }, kValueAt,
         "the pixel data ends at offset 34 inside an item header (the file is cut)"},
        {"cut inside a fragment", [&](auto& b) { b.resize(second + 10); }, kValueAt,
         "fragment 2 at offset 34 runs past the end of the file (the file is cut)"},
        {"a fragment longer than the file", [&](auto& b) { b[static_cast<size_t>(first) + 7] = 0x7F; },
         kValueAt, "fragment 1 at offset 22 runs past the end of the file (the file is cut)"},
        {"an offset table longer than the file", [&](auto& b) { b[static_cast<size_t>(table) + 7] = 0xFF; },
         kValueAt, "the Basic Offset Table at offset 10 runs past the end of the file (the file is cut)"},
        {"an element where an item must be", [&](auto& b) { b[static_cast<size_t>(second) + 2] = 0x10; },
         kValueAt, "(FFFE,E010) at offset 34 stands in the pixel data where an item must"},
        {"an item of undefined length",
         [&](auto& b) { std::fill_n(b.begin() + second + 4, 4, uint8_t{0xFF}); }, kValueAt,
         "the item at offset 34 of the pixel data has an undefined length"},
        {"an offset table of 3 bytes", [&](auto& b) { b[static_cast<size_t>(table) + 4] = 3; }, kValueAt,
         "the Basic Offset Table at offset 10 has a length of 3, no multiple of 4"},
        {"no fragment", [&](auto& b) { b.erase(b.begin() + first, b.begin() + delimiter); }, kValueAt,
         "the pixel data at offset 10 holds no fragment"},
        {"no offset table", [&](auto& b) { b.erase(b.begin() + table, b.begin() + delimiter); }, kValueAt,
         "the pixel data at offset 10 has no Basic Offset Table item"},
        {"a value past the end", [](auto&) {}, 1000, "the pixel data at offset 1000 lies outside the file"},
        {"a value before the start", [](auto&) {}, -4, "the pixel data at offset -4 lies outside the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = SoundValue();
        c.change(bytes);
        // Exactly as long as it is, so that the sanitizers see a read past it.
        const std::vector<uint8_t> exact(bytes.begin(), bytes.end());
        const EncapsulatedPixels pixels = ReadEncapsulatedPixels(exact, c.value_at);
        EXPECT_EQ(pixels.problem, c.problem);
        // Nothing partial is kept: where the break is at the second fragment, the first had a
        // sound item and still must not be reported.
        EXPECT_TRUE(pixels.fragments.empty());
        EXPECT_TRUE(pixels.offset_table.empty());
    }
}

TEST(EncapsulatedPixels, AWrittenValueReadsBackWithOddFragmentsPadded) {
    const std::vector<uint8_t> odd{1, 2, 3}, even{4, 5, 6, 7};
    const std::span<const uint8_t> fragments[] = {odd, even};
    // The 12-byte element header goes in front, so the value starts at 12 and offsets count from
    // the element's start.
    std::vector<uint8_t> value(kEncapsulatedPixelDataHeader, kEncapsulatedPixelDataHeader + 12);
    AppendEncapsulatedValue(fragments, value);
    const EncapsulatedPixels pixels = ReadEncapsulatedPixels(value, 12);
    ASSERT_TRUE(pixels.Holds()) << pixels.problem;
    // The table's item is still written, with a length of 0; a value without that item would be
    // refused, as the cases above show.
    EXPECT_TRUE(pixels.offset_table.empty());
    ASSERT_EQ(pixels.fragments.size(), 2u);
    // DICOM wants even lengths, so the fragment of 3 bytes gets a zero byte behind it, and its
    // item length counts that byte. A reader can't tell the padding from data by the structure
    // alone.
    EXPECT_EQ(pixels.fragments[0].length, 4);
    EXPECT_EQ(pixels.fragments[1].length, 4);
    EXPECT_EQ(std::vector<uint8_t>(value.begin() + pixels.fragments[0].offset,
                                   value.begin() + pixels.fragments[0].offset + 4),
              (std::vector<uint8_t>{1, 2, 3, 0}));
    // 12 bytes of header, 8 of empty table, 12 for each fragment and 8 of delimiter make 52, with
    // nothing behind.
    EXPECT_EQ(pixels.end, static_cast<int64_t>(value.size()));
}

}  // namespace
}  // namespace qv::codec::encapsulated_pixels_test

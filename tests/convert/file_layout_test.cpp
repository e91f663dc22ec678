// The file meta group walk and the element length lookup.
#include "series/file_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "slice_fixture.h"

namespace qv::convert {
namespace {

using test::SliceFixture;

// The offset of the first occurrence of text in bytes.
int64_t Find(const std::vector<uint8_t>& bytes, const std::string& text) {
    // Only the first match counts, so a text searched for must not occur earlier in the bytes. A
    // text that is absent gives -1, which no real offset can equal.
    const auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
    return at == bytes.end() ? -1 : at - bytes.begin();
}

TEST(FileMeta, FindsTheSopInstanceUidAndTransferSyntax) {
    // The file meta group is explicit little endian in DICOM even when the data set after it is
    // big endian, so both runs must read the group alike.
    for (const bool little : {true, false}) {
        SliceFixture f;
        f.little = little;
        f.meta_sop_uid = "1.2.3.44";
        const std::vector<uint8_t> bytes = f.Bytes();
        const FileMeta meta = ReadFileMeta(bytes);
        ASSERT_TRUE(meta.present);
        EXPECT_EQ(meta.media_storage_sop_instance_uid.offset, Find(bytes, "1.2.3.44"));
        EXPECT_EQ(meta.media_storage_sop_instance_uid.length, 8);
        EXPECT_EQ(meta.transfer_syntax, little ? test::kExplicitLittle : test::kExplicitBig);
        EXPECT_EQ(TextLength(bytes, meta.media_storage_sop_instance_uid), 8);
    }
}

TEST(FileMeta, AbsentOrCutShortGroupsAreReadOnlyAsFarAsTheyGo) {
    SliceFixture f;
    f.meta = false;
    EXPECT_FALSE(ReadFileMeta(f.Bytes()).present);
    EXPECT_FALSE(ReadFileMeta({}).present);

    f.meta = true;
    f.meta_sop_uid = "1.2.3.44";
    const std::vector<uint8_t> whole = f.Bytes();
    const int64_t uid_at = Find(whole, "1.2.3.44");
    // Cut inside the UID value: the element does not fit and the walk stops before it.
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + uid_at + 3);
    const FileMeta meta = ReadFileMeta(cut);
    // The group has begun, so it counts as present. Its elements lie in ascending tag order and
    // the UID (0002,0003) comes before the transfer syntax (0002,0010), which the stopped walk
    // therefore never reaches.
    EXPECT_TRUE(meta.present);
    EXPECT_FALSE(meta.media_storage_sop_instance_uid.Present());
    EXPECT_EQ(meta.transfer_syntax, "");
    EXPECT_EQ(TextLength(cut, {uid_at, 8}), 0);  // a value beyond the image has no text
}

TEST(FileMeta, NativeTransferSyntaxes) {
    const struct {
        std::string uid;
        bool native;
    } cases[] = {
        {"", true},
        {"1.2.840.10008.1.2", true},
        {"1.2.840.10008.1.2.1", true},
        {"1.2.840.10008.1.2.2", true},
        {"1.2.840.10008.1.2.1.99", false},  // deflated
        {"1.2.840.10008.1.2.4.50", false},
        {"1.2.840.10008.1.2.4.90", false},
        {"1.2.840.10008.1.2.5", false},
    };
    // The whole UID has to match: the deflated syntax begins with the text of a native one and is
    // still refused. An absent syntax counts as native.
    for (const auto& c : cases) EXPECT_EQ(IsNativeTransferSyntax(c.uid), c.native) << c.uid;
}

TEST(ValueLength, ReadsTheHeaderInFrontOfTheValueInEachEncoding) {
    // Big endian with implicit VR is left out because DICOM defines no such transfer syntax.
    const struct { bool little, implicit; } encodings[] = {{true, false}, {false, false}, {true, true}};
    for (const auto& e : encodings) {
        SliceFixture f;
        f.little = e.little;
        f.implicit = e.implicit;
        f.protocol = "ABCDEFGHI";  // 10 bytes with its pad
        f.samples = test::Ramp(16);
        const std::vector<uint8_t> bytes = f.Bytes();
        const int64_t protocol_at = Find(bytes, "ABCDEFGHI");
        // The length is found by stepping back from the value: 8 header bytes here, whether
        // explicit (tag, VR, 2-byte length) or implicit (tag, 4-byte length).
        EXPECT_EQ(ValueLengthAt(bytes, protocol_at, 0x0018, 0x1030, e.little, e.implicit), 10);
        EXPECT_EQ(ValueLengthAt(bytes, protocol_at, 0x0018, 0x1031, e.little, e.implicit),
                  -1);  // another tag
        // One byte further on, the bytes in front no longer line up with the tag.
        EXPECT_EQ(ValueLengthAt(bytes, protocol_at + 1, 0x0018, 0x1030, e.little, e.implicit), -1);
        // Pixel data: the long form in explicit VR.
        const int64_t pixels_at = static_cast<int64_t>(bytes.size()) - 32;
        // 16 samples of 2 bytes make 32. The explicit header is 12 bytes long here, the implicit
        // one still 8.
        EXPECT_EQ(ValueLengthAt(bytes, pixels_at, 0x7FE0, 0x0010, e.little, e.implicit), 32);
    }
    const std::vector<uint8_t> tiny(6, 0);
    // Tag (0000,0000) would match these zero bytes, so only the bounds check can refuse: offset 4
    // has no room for an 8-byte header in front, and offset 100 lies past the end.
    EXPECT_EQ(ValueLengthAt(tiny, 4, 0, 0, true, false), -1);
    EXPECT_EQ(ValueLengthAt(tiny, 100, 0, 0, true, false), -1);
}

}  // namespace
}  // namespace qv::convert

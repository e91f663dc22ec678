/*
 * Parses DICOM element headers straight from bytes. ReadFileMeta walks the meta group forwards and
 * notes two values on the way; given a file, it tries the first block before it asks for
 * everything. ValueLengthAt goes the other way, from a known value back to the header in front of
 * it, and TextLength measures a value without its padding. U16 and U32 check no bounds, so their
 * callers must do that first.
 */
#include "series/file_layout.h"

#include <algorithm>
#include <cstring>

#include "dicom/long_form.h"

namespace qv::convert {
namespace {

constexpr int64_t kPreamble = 128;
constexpr int64_t kMetaStart = kPreamble + 4;

uint16_t U16(Bytes b, int64_t at, bool little) {
    const uint16_t x = b[at], y = b[at + 1];
    return static_cast<uint16_t>(little ? x | y << 8 : x << 8 | y);
}

uint32_t U32(Bytes b, int64_t at, bool little) {
    const uint32_t lo = U16(b, at, little), hi = U16(b, at + 2, little);
    return little ? lo | hi << 16 : lo << 16 | hi;
}

bool HasTag(Bytes image, int64_t at, uint16_t group, uint16_t element, bool little) {
    return at >= 0 && at + 4 <= static_cast<int64_t>(image.size()) && U16(image, at, little) == group &&
           U16(image, at + 2, little) == element;
}

std::string TrimPad(std::string_view text) {
    const size_t zero = text.find('\0');
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

FileMeta ReadFileMeta(Bytes image) {
    FileMeta meta;
    const auto size = static_cast<int64_t>(image.size());
    if (size < kMetaStart) {
        meta.cut = true;
        return meta;
    }
    // A missing mark is a final answer: cut stays false, so the overload that takes a file reads
    // no further.
    if (std::memcmp(image.data() + kPreamble, "DICM", 4) != 0) return meta;
    int64_t at = kMetaStart;
    while (true) {
        if (at + 8 > size) {
            meta.cut = true;
            break;
        }
        if (U16(image, at, true) != 0x0002) break;
        meta.present = true;
        const uint16_t element = U16(image, at + 2, true);
        int64_t header = 8;
        int64_t length = U16(image, at + 6, true);
        // These VRs are followed by two reserved bytes and a 32-bit length, so the header takes 12
        // bytes and its end has to be checked again before the length is read.
        if (IsLongFormVR(image[at + 4], image[at + 5])) {
            if (at + 12 > size) {
                meta.cut = true;
                break;
            }
            header = 12;
            length = U32(image, at + 8, true);
            if (length == 0xFFFFFFFF) break;  // undefined length has no place in the meta group
        }
        const int64_t value = at + header;
        if (value + length > size) {
            meta.cut = true;
            break;
        }
        if (element == 0x0003) meta.media_storage_sop_instance_uid = {value, length};
        if (element == 0x0010) {
            meta.transfer_syntax =
                TrimPad({reinterpret_cast<const char*>(image.data() + value), static_cast<size_t>(length)});
        }
        at = value + length;
    }
    return meta;
}

FileMeta ReadFileMeta(dicom::FileBytes& file) {
    const dicom::ByteWindow head = file.At(0, file.BlockSize());
    FileMeta meta = ReadFileMeta(Bytes(head.data, static_cast<size_t>(head.Size())));
    // When the block already reaches the end of the file, the file itself is short and a second
    // walk would find nothing new.
    if (meta.cut && head.end < file.Length()) {
        const dicom::ByteWindow all = file.At(0, file.Length());
        meta = ReadFileMeta(Bytes(all.data, static_cast<size_t>(all.Size())));
    }
    return meta;
}

bool IsNativeTransferSyntax(std::string_view uid) {
    return uid.empty() || uid == "1.2.840.10008.1.2" || uid == "1.2.840.10008.1.2.1" ||
           uid == "1.2.840.10008.1.2.2";
}

int64_t ValueLengthAt(Bytes image, int64_t value_offset, uint16_t group, uint16_t element, bool little_endian,
                      bool implicit_vr) {
    if (value_offset < 8 || value_offset > static_cast<int64_t>(image.size())) return -1;
    const int64_t short_header = value_offset - 8;
    if (implicit_vr) {
        if (!HasTag(image, short_header, group, element, little_endian)) return -1;
        // DICOM defines implicit VR in little endian only, hence the fixed order. The cast turns
        // an undefined length, 0xFFFFFFFF, into -1, the same answer as for a header that is not
        // there.
        return static_cast<int32_t>(U32(image, short_header + 4, true));
    }
    if (HasTag(image, short_header, group, element, little_endian) &&
        !IsLongFormVR(image[short_header + 4], image[short_header + 5])) {
        return U16(image, short_header + 6, little_endian);
    }
    // For a value at 1000 the tag is looked for at 988, the VR at 992 and the length at 996. A
    // value offset of 8 to 11 makes this negative, which HasTag turns down.
    const int64_t long_header = value_offset - 12;
    if (HasTag(image, long_header, group, element, little_endian) &&
        IsLongFormVR(image[long_header + 4], image[long_header + 5])) {
        return static_cast<int32_t>(U32(image, long_header + 8, little_endian));
    }
    return -1;
}

int64_t TextLength(Bytes image, ValueSpan value) {
    if (!value.Present() || value.offset < 0 ||
        value.offset + value.length > static_cast<int64_t>(image.size()))
        return 0;
    const char* text = reinterpret_cast<const char*>(image.data() + value.offset);
    return static_cast<int64_t>(TrimPad({text, static_cast<size_t>(value.length)}).size());
}

}  // namespace qv::convert

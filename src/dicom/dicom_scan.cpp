// The header scanner: slides over the file's bytes one position at a time and
// takes an element wherever a listed tag is followed by a plausible header.
// Accepted elements are skipped whole; every other byte is examined as a
// possible tag, so no table of the file's elements is ever built.
#include <algorithm>
#include <array>
#include <cstring>

#include "dicom/dicom.h"
#include "dicom/dicom_attributes.h"
#include "dicom/file_bytes.h"
#include "dicom/long_form.h"

namespace qv {
namespace {

using dicom::Attr;

constexpr int64_t kShortHeader = 8;
constexpr int64_t kLongHeader = 12;
constexpr int64_t kMaxTakenLength = 200;
// The scan looks at no byte further than this from the element's tag: the
// longest header and the longest value it copies.
constexpr int64_t kReach = kLongHeader + kMaxTakenLength;

// The bytes from one position on; reads past the end of the data give 0.
class Bytes {
public:
    Bytes(const uint8_t* data, int64_t n) : data_(data), n_(n) {}
    uint8_t operator[](int64_t i) const { return i < n_ ? data_[i] : 0; }
    uint32_t U16(int64_t i, bool little) const {
        const uint32_t a = (*this)[i], b = (*this)[i + 1];
        return little ? a | b << 8 : a << 8 | b;
    }
    uint32_t U32(int64_t i, bool little) const {
        const uint32_t lo = U16(i, little), hi = U16(i + 2, little);
        return little ? lo | hi << 16 : lo << 16 | hi;
    }

private:
    const uint8_t* data_;
    int64_t n_;
};

// All the bytes at once.
struct MemorySource {
    const uint8_t* data;
    int64_t n;
    dicom::ByteWindow At(int64_t, int64_t) const { return {data, 0, n}; }
};

// The file's bytes, read as the scan comes to them.
struct FileSource {
    dicom::FileBytes& file;
    dicom::ByteWindow At(int64_t offset, int64_t count) const { return file.At(offset, count); }
};

// The value text: up to the first zero byte, then at most two trailing blanks
// off, decided by the value's last two bytes rather than the text's.
std::string_view ValueText(const uint8_t* copy, int64_t length) {
    const auto* chars = reinterpret_cast<const char*>(copy);
    auto size = static_cast<size_t>(length);
    if (const void* zero = std::memchr(copy, 0, size))
        size = static_cast<size_t>(static_cast<const uint8_t*>(zero) - copy);
    if (copy[length - 1] == ' ') {
        size = std::min(size, static_cast<size_t>(length - 1));
        if (length >= 2 && copy[length - 2] == ' ') size = std::min(size, static_cast<size_t>(length - 2));
    }
    return std::string_view(chars, size);
}

// Each position is looked at through a window of the source that holds its
// next kReach bytes (or all up to the end), so a file source is read only
// where the scan looks: an element skipped whole is never read.
template <bool kLittle, bool kImplicit, class Source>
void Scan(TDicom& record, const Source& source, int64_t n) {
    dicom::OnceFlags once{};
    // The value copy: at most 200 bytes, zero past the value (and past the end
    // of the data) so that fixed-size reads of short values stay inside it.
    uint8_t copy[kMaxTakenLength + 8];
    static const uint8_t kZeroLengthText[] = {'0'};

    dicom::ByteWindow window = source.At(0, kReach);
    int64_t position = 0;
    while (position < n - 8) {
        if (position + kReach > window.end && window.end < n) {
            window = source.At(position, kReach);
            // A read that came short ends the scan where the bytes end.
            if (window.end < std::min(n, position + kReach)) break;
        }
        const uint8_t* p = window.data + (position - window.begin);  // 4 tag bytes inside the data
        const Bytes bytes(p, n - position);
        const uint32_t tag = kLittle
                                 ? uint32_t(p[1]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[3]) << 8 | p[2]
                                 : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        const Attr attr = dicom::LookupTag(tag);
        if (attr == Attr::None) {
            ++position;
            continue;
        }

        bool long_form = false;
        int64_t length;
        if (kImplicit) {
            length = static_cast<int32_t>(bytes.U32(4, true));
        } else if (IsScannerLongFormVR(bytes[4], bytes[5])) {
            long_form = true;
            length = static_cast<int32_t>(bytes.U32(8, kLittle));
        } else {
            length = bytes.U16(6, kLittle);
        }

        const bool pixel_data = tag == dicom::kPixelDataTag;
        const bool accepted = length >= 0 && (pixel_data || (length > 0 && length <= kMaxTakenLength));
        if (!accepted) {
            ++position;
            continue;
        }

        const int64_t header = long_form ? kLongHeader : kShortHeader;
        dicom::Element element{position, position + header, length, {}, copy};
        if (length == 0) {
            element.text = std::string_view(reinterpret_cast<const char*>(kZeroLengthText), 1);
        } else if (!pixel_data) {  // the Pixel Data action never reads its value
            const int64_t inside = std::clamp<int64_t>(n - element.value_offset, 0, length);
            std::memcpy(copy, p + header, static_cast<size_t>(inside));
            std::memset(copy + inside, 0, sizeof copy - static_cast<size_t>(inside));
            element.text = ValueText(copy, length);
        }

        const std::array<uint8_t, 4> long_length{bytes[8], bytes[9], bytes[10], bytes[11]};
        if (!dicom::ApplyAttribute(record, attr, element, once, long_length)) {
            ++position;
            continue;
        }
        position += element.length + header;
    }
}

template <class Source>
void ScanAs(TDicom& record, const Source& source, int64_t n) {
    if (record.LittleEndian) {
        record.ImplicitVR ? Scan<true, true>(record, source, n) : Scan<true, false>(record, source, n);
    } else {
        record.ImplicitVR ? Scan<false, true>(record, source, n) : Scan<false, false>(record, source, n);
    }
    if (record.RescaleSlope == 0) record.RescaleSlope = 1.0f;
}

}  // namespace

void TDicom::GetHeaderInfo(const uint8_t* data, int32_t n) {
    if (!data) n = 0;
    ScanAs(*this, MemorySource{data, n}, n);
}

void TDicom::GetHeaderInfo(dicom::FileBytes& file) {
    ScanAs(*this, FileSource{file}, file.Length());
}

}  // namespace qv

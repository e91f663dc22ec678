// The header scanner: slides over the file's bytes one position at a time and
// takes an element wherever a listed tag is followed by a plausible header.
// Accepted elements are skipped whole; every other byte is examined as a
// possible tag, so no table of the file's elements is ever built.
#include <algorithm>
#include <cstring>

#include "dicom/dicom.h"
#include "dicom/dicom_attributes.h"
#include "dicom/long_form.h"

namespace qv {
namespace {

using dicom::Attr;

constexpr int64_t kShortHeader = 8;
constexpr int64_t kLongHeader = 12;
constexpr int64_t kMaxTakenLength = 200;

// Reads of element header bytes past the end of the data give 0.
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

template <bool kLittle, bool kImplicit>
void Scan(TDicom& record, const uint8_t* data, int64_t n) {
    const Bytes bytes(data, n);
    dicom::OnceFlags once{};
    // The value copy: at most 200 bytes, zero past the value (and past the end
    // of the data) so that fixed-size reads of short values stay inside it.
    uint8_t copy[kMaxTakenLength + 8];
    static const uint8_t kZeroLengthText[] = {'0'};

    int64_t position = 0;
    while (position < n - 8) {
        const uint8_t* p = data + position;  // the 4 tag bytes lie inside the data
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
            length = static_cast<int32_t>(bytes.U32(position + 4, true));
        } else if (IsScannerLongFormVR(bytes[position + 4], bytes[position + 5])) {
            long_form = true;
            length = static_cast<int32_t>(bytes.U32(position + 8, kLittle));
        } else {
            length = bytes.U16(position + 6, kLittle);
        }

        const bool pixel_data = tag == dicom::kPixelDataTag;
        const bool accepted = length >= 0 && (pixel_data || (length > 0 && length <= kMaxTakenLength));
        if (!accepted) {
            ++position;
            continue;
        }

        dicom::Element element{
            position, position + (long_form ? kLongHeader : kShortHeader), length, {}, copy};
        if (length == 0) {
            element.text = std::string_view(reinterpret_cast<const char*>(kZeroLengthText), 1);
        } else if (!pixel_data) {  // the Pixel Data action never reads its value
            const int64_t inside = std::clamp<int64_t>(n - element.value_offset, 0, length);
            std::memcpy(copy, data + element.value_offset, static_cast<size_t>(inside));
            std::memset(copy + inside, 0, sizeof copy - static_cast<size_t>(inside));
            element.text = ValueText(copy, length);
        }

        if (!dicom::ApplyAttribute(record, attr, element, once, data, n)) {
            ++position;
            continue;
        }
        position += element.length + (long_form ? kLongHeader : kShortHeader);
    }
}

}  // namespace

void TDicom::GetHeaderInfo(const uint8_t* data, int32_t n) {
    if (!data) n = 0;
    if (LittleEndian) {
        ImplicitVR ? Scan<true, true>(*this, data, n) : Scan<true, false>(*this, data, n);
    } else {
        ImplicitVR ? Scan<false, true>(*this, data, n) : Scan<false, false>(*this, data, n);
    }
    if (RescaleSlope == 0) RescaleSlope = 1.0f;
}

}  // namespace qv

// Builds small DICOM byte streams for the reader's tests: elements in explicit
// or implicit VR, little or big endian, and raw bytes wherever a test needs
// something no valid file holds.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dicom/long_form.h"

namespace qv::test {

constexpr std::string_view kCtImageStorage = "1.2.840.10008.5.1.4.1.1.2";
constexpr std::string_view kMrImageStorage = "1.2.840.10008.5.1.4.1.1.4";

class DataSetWriter {
public:
    DataSetWriter(bool little = true, bool implicit = false) : little_(little), implicit_(implicit) {}

    // An empty writer with the same encoding, for nested items and values.
    DataSetWriter Like() const { return DataSetWriter(little_, implicit_); }
    // A sequence item header (FFFE,E000) with a defined length.
    DataSetWriter& Item(uint32_t length) {
        U16(0xFFFE).U16(0xE000);
        return implicit_ ? U32Le(length) : U32(length);
    }

    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    size_t Size() const { return bytes_.size(); }
    // Offset the next element's value will start at, for a short-form element.
    size_t NextValueOffset(bool long_form = false) const {
        return bytes_.size() + (long_form && !implicit_ ? 12 : 8);
    }

    DataSetWriter& Raw(std::string_view raw) {
        bytes_.insert(bytes_.end(), raw.begin(), raw.end());
        return *this;
    }
    DataSetWriter& Raw(const std::vector<uint8_t>& raw) {
        bytes_.insert(bytes_.end(), raw.begin(), raw.end());
        return *this;
    }

    // 128 zero bytes and "DICM".
    DataSetWriter& Preamble() {
        bytes_.resize(bytes_.size() + 128, 0);
        return Raw("DICM");
    }

    // An element with the given value bytes; the VR picks the header form.
    DataSetWriter& Element(uint16_t group, uint16_t element, std::string_view vr, std::string_view value) {
        return Header(group, element, vr, static_cast<uint32_t>(value.size())).Raw(value);
    }
    DataSetWriter& Element(uint16_t group, uint16_t element, std::string_view vr,
                           const std::vector<uint8_t>& value) {
        return Header(group, element, vr, static_cast<uint32_t>(value.size())).Raw(value);
    }
    DataSetWriter& US(uint16_t group, uint16_t element, uint16_t value) {
        Header(group, element, "US", 2);
        return U16(value);
    }
    // Element header alone, with any length (0xFFFFFFFF for undefined).
    DataSetWriter& Header(uint16_t group, uint16_t element, std::string_view vr, uint32_t length) {
        U16(group).U16(element);
        if (implicit_) return U32Le(length);
        Raw(vr);
        if (IsLongForm(vr)) return U16(0).U32(length);
        return U16(static_cast<uint16_t>(length));
    }
    // The SOP Class UID that detection looks for.
    DataSetWriter& SopClass(std::string_view uid = kCtImageStorage) {
        std::string value(uid);
        if (value.size() % 2) value += '\0';
        return Element(0x0008, 0x0016, "UI", value);
    }

    DataSetWriter& U16(uint16_t v) {
        const uint8_t b[2] = {static_cast<uint8_t>(little_ ? v : v >> 8),
                              static_cast<uint8_t>(little_ ? v >> 8 : v)};
        bytes_.insert(bytes_.end(), b, b + 2);
        return *this;
    }
    DataSetWriter& U32(uint32_t v) {
        return little_ ? U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16))
                       : U16(static_cast<uint16_t>(v >> 16)).U16(static_cast<uint16_t>(v));
    }

private:
    static bool IsLongForm(std::string_view vr) {
        return vr.size() == 2 && IsLongFormVR(static_cast<uint8_t>(vr[0]), static_cast<uint8_t>(vr[1]));
    }
    DataSetWriter& U32Le(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }

    bool little_;
    bool implicit_;
    std::vector<uint8_t> bytes_;
};

// A heap copy of exactly the given bytes, so that a sanitizer build catches
// any read past the end.
inline std::unique_ptr<uint8_t[]> ExactCopy(const std::vector<uint8_t>& bytes) {
    auto copy = std::make_unique<uint8_t[]>(bytes.size());
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

}  // namespace qv::test

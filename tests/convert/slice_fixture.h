// Builds one small DICOM image file as a scanner finds it in a series: file
// meta group (optional), identity elements, image description, rescale and
// 16-bit pixel data, in explicit or implicit VR, either byte order. Two
// fixtures that differ only in values of the same length give files of the
// same layout, so a test can build the file it expects and compare bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

inline constexpr std::string_view kExplicitLittle = "1.2.840.10008.1.2.1";
inline constexpr std::string_view kImplicitLittle = "1.2.840.10008.1.2";
inline constexpr std::string_view kExplicitBig = "1.2.840.10008.1.2.2";
inline constexpr std::string_view kJpegLossless = "1.2.840.10008.1.2.4.70";

struct SliceFixture {
    bool little = true;
    bool implicit = false;
    bool meta = true;
    std::string transfer_syntax;  // empty: the one that matches little and implicit

    std::string sop_class = "1.2.840.10008.5.1.4.1.1.2";
    std::string sop_uid = "1.2.826.0.1.3680043.2.1125.1.11608962641993666019702920539307840";
    std::optional<std::string> meta_sop_uid;  // empty: the same as sop_uid
    std::string study_uid = "1.2.826.0.1.3680043.2.1125.1.3";
    std::string series_uid = "1.2.826.0.1.3680043.2.1125.1.34918616334675294967003295283113750";
    std::optional<std::string> series_number = "7";
    std::optional<std::string> protocol = "HEAD ROUTINE";
    std::string instance_number = "1";
    std::optional<std::string> frames;
    // Image Type and the plane's geometry texts (Image Position and
    // Orientation (Patient), Pixel Spacing), left out when not set.
    std::optional<std::string> image_type;
    std::optional<std::string> position;
    std::optional<std::string> orientation;
    std::optional<std::string> pixel_spacing;

    std::string photometric = "MONOCHROME2";
    int rows = 4;
    int columns = 4;
    int bits = 16;                   // Bits Allocated
    std::optional<int> bits_stored;  // Bits Stored when not bits
    std::optional<int> high_bit;     // High Bit when not Bits Stored - 1
    int pixel_representation = 1;
    std::optional<std::string> slope;
    std::optional<std::string> intercept;
    // Stored samples, row after row (rows x columns of them unless set otherwise).
    std::vector<uint16_t> samples;
    std::optional<std::vector<uint8_t>> pixel_bytes;  // replaces the samples when set

    std::vector<uint8_t> Bytes() const;
};

// Samples 0, 1, 2, ... offset by base.
std::vector<uint16_t> Ramp(int count, uint16_t base = 0);

}  // namespace qv::test

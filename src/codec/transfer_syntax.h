// The transfer syntaxes a template may come in: how each stores its data set
// and its pixel data, and the short name messages give it.
#pragma once

#include <string>
#include <string_view>

namespace qv::codec {

// How a transfer syntax stores the pixel data (and, for Deflated, the data set).
enum class Compression {
    kNative,    // plain samples: implicit or explicit VR little endian, explicit VR big endian
    kDeflated,  // the data set after the meta group deflated; its pixel data native
    kJpeg,      // JPEG (baseline, extended, lossless), on DCMTK's dcmjpeg
    kJpegLs,    // JPEG-LS, on DCMTK's dcmjpls
    kRle,       // RLE Lossless, on DCMTK's RLE codec
    kJpeg2000,  // JPEG 2000, on OpenJPEG
};

struct TransferSyntax {
    std::string_view uid;
    std::string_view name;  // "JPEG Lossless", as memo lines and `info` give it
    Compression compression = Compression::kNative;
    // The pixel data may differ from what was compressed.
    bool lossy = false;
    // This system can write the pixel data in this syntax (EncodeFrame).
    bool encodable = false;

    // The pixel data is an item sequence of compressed fragments.
    bool Encapsulated() const {
        return compression != Compression::kNative && compression != Compression::kDeflated;
    }
};

// The syntax of a Transfer Syntax UID (given without its pad); nullptr for
// one this system does not know. An empty UID (a file without meta group) is
// implicit VR little endian.
const TransferSyntax* FindTransferSyntax(std::string_view uid);

// The syntax's name, or the UID itself for one this system does not know.
std::string TransferSyntaxName(std::string_view uid);

inline constexpr std::string_view kExplicitLittleEndian = "1.2.840.10008.1.2.1";
inline constexpr std::string_view kDeflatedLittleEndian = "1.2.840.10008.1.2.1.99";
inline constexpr std::string_view kJpegBaseline = "1.2.840.10008.1.2.4.50";
inline constexpr std::string_view kJpegExtended = "1.2.840.10008.1.2.4.51";
inline constexpr std::string_view kJpegLosslessProcess14 = "1.2.840.10008.1.2.4.57";
inline constexpr std::string_view kJpegLossless = "1.2.840.10008.1.2.4.70";
inline constexpr std::string_view kJpegLsLossless = "1.2.840.10008.1.2.4.80";
inline constexpr std::string_view kJpegLsNearLossless = "1.2.840.10008.1.2.4.81";
inline constexpr std::string_view kJpeg2000Lossless = "1.2.840.10008.1.2.4.90";
inline constexpr std::string_view kJpeg2000 = "1.2.840.10008.1.2.4.91";
inline constexpr std::string_view kRleLossless = "1.2.840.10008.1.2.5";

}  // namespace qv::codec

/*
 * Looks up what is known about a transfer syntax in one constant table, by linear search on the
 * UID. The pointers handed out lead into that table, so they stay valid for the whole run and
 * nobody frees them.
 */
#include "codec/transfer_syntax.h"

#include <array>

namespace qv::codec {
namespace {

using C = Compression;

// Implicit VR Little Endian must stay first, as FindTransferSyntax returns entry 0 for an empty
// UID. The trailing flags are lossy, then encodable; those left out are false.
constexpr std::array kSyntaxes{
    TransferSyntax{"1.2.840.10008.1.2", "Implicit VR Little Endian", C::kNative},
    TransferSyntax{kExplicitLittleEndian, "Explicit VR Little Endian", C::kNative},
    TransferSyntax{"1.2.840.10008.1.2.2", "Explicit VR Big Endian", C::kNative},
    TransferSyntax{kDeflatedLittleEndian, "Deflated Explicit VR Little Endian", C::kDeflated},
    TransferSyntax{kJpegBaseline, "JPEG Baseline", C::kJpeg, true},
    TransferSyntax{kJpegExtended, "JPEG Extended", C::kJpeg, true},
    TransferSyntax{kJpegLosslessProcess14, "JPEG Lossless Process 14", C::kJpeg, false, true},
    TransferSyntax{kJpegLossless, "JPEG Lossless", C::kJpeg, false, true},
    TransferSyntax{kJpegLsLossless, "JPEG-LS Lossless", C::kJpegLs, false, true},
    TransferSyntax{kJpegLsNearLossless, "JPEG-LS Near-Lossless", C::kJpegLs, true},
    TransferSyntax{kRleLossless, "RLE Lossless", C::kRle, false, true},
    TransferSyntax{kJpeg2000Lossless, "JPEG 2000 Lossless", C::kJpeg2000, false, true},
    // Either may hold a reversible code stream; what a file says of itself
    // (Lossy Image Compression) decides, not the syntax.
    TransferSyntax{kJpeg2000, "JPEG 2000", C::kJpeg2000, true},
};

}  // namespace

const TransferSyntax* FindTransferSyntax(std::string_view uid) {
    if (uid.empty()) return &kSyntaxes[0];
    for (const TransferSyntax& syntax : kSyntaxes)
        if (syntax.uid == uid) return &syntax;
    return nullptr;
}

std::string TransferSyntaxName(std::string_view uid) {
    const TransferSyntax* syntax = FindTransferSyntax(uid);
    // Copies the text, so the result does not depend on the caller's `uid` staying alive.
    return std::string(syntax ? syntax->name : uid);
}

}  // namespace qv::codec

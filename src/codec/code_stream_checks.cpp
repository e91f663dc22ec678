/*
 * Looks at the first bytes and headers of a compressed frame and describes the first thing that
 * rules it out, or returns an empty string. CodeStreamProblem picks the check by the syntax's
 * compression: a start signature for the JPEG family, followed for plain JPEG by a walk along its
 * markers, and the header's segment table for RLE. Sample data itself is not decoded, so an empty
 * answer does not promise that the frame will decode.
 */
#include "codec/code_stream_checks.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "codec/little_endian.h"

namespace qv::codec {
namespace {

// The RLE header: the number of segments, then up to 15 segment offsets.
constexpr int64_t kRleHeader = 64;
constexpr uint32_t kRleMaxSegments = 15;

std::string FirstBytes(std::span<const uint8_t> stream, size_t count) {
    if (stream.empty()) return "nothing";
    std::string text;
    for (size_t i = 0; i < count && i < stream.size(); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", stream[i]);
        text += (i == 0 ? "" : " ") + std::string(hex);
    }
    return text;
}

// Reads bytes[at] and bytes[at + 1] unchecked; the caller keeps both inside the stream.
uint16_t U16BigEndianAt(std::span<const uint8_t> bytes, int64_t at) {
    return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

bool StartsWith(std::span<const uint8_t> stream, std::initializer_list<uint8_t> start) {
    return stream.size() >= start.size() && std::equal(start.begin(), start.end(), stream.begin());
}

// Walks the JPEG markers from the start of image to the first frame header
// (SOF), as DCMTK does to learn the frame's bit depth; empty when it gets there.
std::string JpegMarkerProblem(std::span<const uint8_t> stream) {
    const auto size = static_cast<int64_t>(stream.size());
    int64_t at = 0;
    // Four bytes, marker and length, must lie within the stream, so the reads below stay in
    // bounds. Every branch that goes on moves at forward, so the walk ends on any input.
    while (at + 4 < size) {
        if (stream[at] != 0xFF)
            return "no JPEG marker at byte " + std::to_string(at) + " before the frame header";
        const uint8_t marker = stream[at + 1];
        // C4, C8 and CC lie in the SOF range but are no frame headers: Huffman tables, a reserved
        // code and arithmetic coding conditioning.
        const bool frame_header =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame_header) return {};
        if (marker == 0xFF) {
            // Only one byte on, since the second FF may itself begin the marker.
            at += 1;  // fill byte
        } else if ((marker >= 0xD0 && marker <= 0xD9) || (marker >= 0x02 && marker <= 0xBF)) {
            at += 2;  // a marker without a length: RSTn, SOI, EOI, reserved
        } else if (marker == 0x01 || marker == 0x00) {
            return "JPEG marker FF " + FirstBytes(stream.subspan(static_cast<size_t>(at) + 1), 1) +
                   " at byte " + std::to_string(at) + " before the frame header";
        } else {
            // The length counts its own two bytes but not the marker's: FF C4 00 1F at byte 20
            // leads to 20 + 2 + 31 = 53.
            at += 2 + U16BigEndianAt(stream, at + 2);
        }
    }
    return "no frame header (SOF) in the JPEG code stream";
}

std::string RleHeaderProblem(const SampleLayout& layout, std::span<const uint8_t> stream) {
    const auto size = static_cast<int64_t>(stream.size());
    if (size < kRleHeader)
        return "the frame holds " + std::to_string(size) + " bytes, less than the RLE header's 64";
    const uint32_t segments = U32At(stream, 0);
    // One segment for each byte of each sample: 16-bit samples with one per pixel take 2, 8-bit
    // ones with three take 3.
    const auto expected = static_cast<uint32_t>(layout.bits_allocated / 8 * layout.samples_per_pixel);
    if (segments != expected)
        return "the RLE header names " + std::to_string(segments) + " segments where " +
               std::to_string(layout.bits_allocated) + "-bit samples take " + std::to_string(expected);
    int64_t previous = kRleHeader;
    // The cap keeps the reads inside the header: the 15th offset is its last four bytes, 60 to 63.
    for (uint32_t s = 1; s <= segments && s <= kRleMaxSegments; ++s) {
        const int64_t offset = U32At(stream, 4 * int64_t{s});
        // Offsets may repeat but not go back, and the first must be at least 64, behind the
        // header. One equal to the frame's size passes.
        if (offset < previous || offset > size)
            return "RLE segment " + std::to_string(s) + " starts at byte " + std::to_string(offset) +
                   (offset > size ? ", past the frame's " + std::to_string(size) + " bytes"
                                  : ", before the one in front of it");
        previous = offset;
    }
    return {};
}

}  // namespace

std::string CodeStreamProblem(const TransferSyntax& syntax, const SampleLayout& layout,
                              std::span<const uint8_t> stream) {
    switch (syntax.compression) {
        case Compression::kJpeg:
        case Compression::kJpegLs:
            if (!StartsWith(stream, {0xFF, 0xD8}))
                return "no JPEG code stream: the frame starts with " + FirstBytes(stream, 2) + ", not FF D8";
            // JPEG-LS stops at the signature: its frame header is marker F7, which the walk does
            // not count as one and would step over.
            return syntax.compression == Compression::kJpeg ? JpegMarkerProblem(stream) : std::string();
        case Compression::kJpeg2000:
            // A bare code stream (SOC, SIZ) or a JP2 file (its signature box).
            if (!StartsWith(stream, {0xFF, 0x4F, 0xFF, 0x51}) &&
                !StartsWith(stream, {0, 0, 0, 0x0C, 'j', 'P', ' ', ' '}))
                return "no JPEG 2000 code stream: the frame starts with " + FirstBytes(stream, 4);
            return {};
        case Compression::kRle:
            return RleHeaderProblem(layout, stream);
        // Other compressions have no check here and pass.
        default:
            return {};
    }
}

}  // namespace qv::codec

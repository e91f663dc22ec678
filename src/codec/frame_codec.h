// Decoding a template's compressed pixel data into native samples, and
// encoding native samples into a lossless syntax, without the toolkit: the
// checks of the input and the walk over the encapsulated items are here; the
// codecs themselves (DCMTK's JPEG, JPEG-LS and RLE, OpenJPEG) are installed
// by a program at start (codec/toolkit_codecs.h, UseToolkitCodecs). A program
// that installs none links no codec library, and gives every frame a one-line
// error instead.
//
// The samples are as an explicit VR little endian file stores them: Rows x
// Columns samples of Bits Allocated (8 or 16), little endian, row by row; the
// bits above Bits Stored are clear for unsigned samples and carry the sign
// for signed ones. One frame, one sample per pixel (grey scale).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/transfer_syntax.h"

namespace qv::codec {

// What the header scan knows of an image's samples.
struct SampleLayout {
    int32_t rows = 0;
    int32_t columns = 0;
    int32_t bits_allocated = 16;       // (0028,0100): 8 or 16
    int32_t bits_stored = 16;          // (0028,0101)
    int32_t pixel_representation = 0;  // (0028,0103): 0 unsigned, 1 signed
    int32_t samples_per_pixel = 1;     // (0028,0002)

    // Bytes of one frame of native samples (0 for a layout with a Problem).
    int64_t FrameBytes() const;
    // Why no samples of this layout are decoded or encoded, in a few words
    // ("3 samples per pixel"); empty when they are.
    std::string Problem() const;
};

// Where a template's pixel data lies and how it is stored.
struct FrameSource {
    std::string_view transfer_syntax;  // (0002,0010), without its pad
    SampleLayout layout;
    // The file offset of the Pixel Data element (7FE0,0010) itself: its tag,
    // followed by the explicit VR header of undefined length and the items.
    int64_t pixel_data_element = 0;
};

// Decodes the one frame of an image whose pixel data is encapsulated into
// out, which must hold exactly source.layout.FrameBytes() bytes. Returns the
// empty text, or why not in one line, led by the syntax's name ("JPEG
// Lossless: the pixel data ends at offset 3120 without its sequence
// delimiter (the file is cut)", "JPEG 2000 Lossless: OpenJPEG: Stream too
// short"); out is then left in no particular state. Reads file[0 .. size)
// only, whatever the bytes hold.
std::string DecodeFrame(std::span<const uint8_t> file, const FrameSource& source, std::span<uint8_t> out);

// What DecodeFrame checks before its codec runs (the syntax, the layout, the
// items, the code stream's start; and that a codec is installed): the empty
// text when the frame may be decoded, else the reason DecodeFrame would give.
// The codec itself may still refuse the frame.
std::string CheckFrame(std::span<const uint8_t> file, const FrameSource& source);

struct DecodedFrame {
    std::vector<uint8_t> samples;  // FrameBytes() bytes; empty on an error
    std::string error;             // as DecodeFrame returns it
    bool Decoded() const { return error.empty(); }
};
DecodedFrame DecodeFrame(std::span<const uint8_t> file, const FrameSource& source);

struct EncodedPixelData {
    // The value of a Pixel Data element of undefined length (its header is
    // kEncapsulatedPixelDataHeader): an empty Basic Offset Table item, the
    // frame's fragments, the sequence delimiter. Empty on an error.
    std::vector<uint8_t> value;
    std::string error;  // one line led by the syntax's name; empty on success
    bool Encoded() const { return error.empty(); }
};

// Encodes one frame of native samples (layout.FrameBytes() bytes, as above)
// in a lossless syntax whose TransferSyntax says encodable: JPEG Lossless
// (selection value 1) or Process 14 (predictor 1), JPEG-LS Lossless, RLE
// Lossless, JPEG 2000 Lossless. A sample outside the range of Bits Stored is
// refused rather than cut to it, so that decoding gives the samples back.
EncodedPixelData EncodePixelData(std::string_view transfer_syntax, const SampleLayout& layout,
                                 std::span<const uint8_t> samples);

// The codecs a program installs. Each gets a checked layout and syntax;
// decode gets the frame's code stream (its fragments joined, checked by
// CodeStreamProblem) and out of exactly FrameBytes(), and returns the empty
// text or the codec's reason in one line (without the syntax's name); encode
// appends the frame's code stream to stream.
struct FrameCodecs {
    std::string (*decode)(const TransferSyntax& syntax, const SampleLayout& layout,
                          std::span<const uint8_t> stream, std::span<uint8_t> out) = nullptr;
    std::string (*encode)(const TransferSyntax& syntax, const SampleLayout& layout,
                          std::span<const uint8_t> samples, std::vector<uint8_t>& stream) = nullptr;
};
void InstallFrameCodecs(const FrameCodecs& codecs);
// Whether a program installed codecs: without them every DecodeFrame and
// EncodePixelData gives "...: this program has no codec for it".
bool HasFrameCodecs();

// The samples' bits above Bits Stored cleared (unsigned) or set to the sign
// (signed), in place; what every decoded frame goes through.
void NormaliseSamples(const SampleLayout& layout, std::span<uint8_t> samples);

}  // namespace qv::codec

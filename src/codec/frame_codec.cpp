/*
 * Takes one grey scale frame out of a file's encapsulated pixel data and, the other way, packs
 * native samples into such a value. Both directions do their own checks first and only then call a
 * function pointer in installed_codecs, the one shared state, which InstallFrameCodecs has to fill
 * beforehand. Decoding runs FrameStream, then the codec, then NormaliseSamples; CheckFrame runs
 * the first of these alone. Encoding wraps the codec's stream as a single fragment. Failed checks
 * and codec refusals come back as text, led by the syntax's name once the syntax is known.
 */
#include "codec/frame_codec.h"

#include <limits>

#include "codec/code_stream_checks.h"
#include "codec/encapsulated_pixels.h"

namespace qv::codec {
namespace {

// Both pointers are null until a program installs its codecs. Reads take no lock, so the
// installation has to be over before another thread decodes or encodes.
FrameCodecs installed_codecs;

// A frame DCMTK's 32-bit buffer sizes and the reader's offsets can hold.
constexpr int64_t kMaxFrameBytes = std::numeric_limits<int32_t>::max();

std::string Led(const TransferSyntax& syntax, const std::string& reason) {
    return std::string(syntax.name) + ": " + reason;
}

// The syntax of uid, or why it is none this system decodes or encodes.
const TransferSyntax* Syntax(std::string_view uid, std::string& error) {
    // A null result goes with a filled error, which has no syntax name to lead it.
    const TransferSyntax* syntax = FindTransferSyntax(uid);
    if (!syntax) error = "unknown transfer syntax " + std::string(uid);
    return syntax;
}

// A sample of the frame, as a signed or unsigned number of Bits Allocated.
int32_t SampleAt(const SampleLayout& layout, std::span<const uint8_t> samples, size_t index) {
    // The index counts samples, not bytes: sample 3 of a 16-bit frame lies in bytes 6 and 7. The
    // signed casts turn the top bit into the sign, so an 8-bit 0xFF gives -1 when signed and 255
    // when unsigned.
    if (layout.bits_allocated == 8) {
        const uint8_t raw = samples[index];
        return layout.pixel_representation == 1 ? static_cast<int8_t>(raw) : raw;
    }
    const auto raw = static_cast<uint16_t>(samples[2 * index] | samples[2 * index + 1] << 8);
    return layout.pixel_representation == 1 ? static_cast<int16_t>(raw) : raw;
}

// The first sample outside the range of Bits Stored, as "sample N holds V"; empty when none is.
std::string SampleOutsideBitsStored(const SampleLayout& layout, std::span<const uint8_t> samples) {
    // With every allocated bit stored no value can lie outside, so the scan is skipped.
    if (layout.bits_stored == layout.bits_allocated) return {};
    const bool is_signed = layout.pixel_representation == 1;
    // For 12 bits stored the range is -2048 to 2047 signed and 0 to 4095 unsigned. The shifts need
    // a layout that has passed Problem(), which keeps Bits Stored between 1 and 16.
    const int32_t low = is_signed ? -(1 << (layout.bits_stored - 1)) : 0;
    const int32_t high = is_signed ? (1 << (layout.bits_stored - 1)) - 1 : (1 << layout.bits_stored) - 1;
    const size_t count = samples.size() / static_cast<size_t>(layout.bits_allocated / 8);
    for (size_t i = 0; i < count; ++i) {
        const int32_t value = SampleAt(layout, samples, i);
        if (value < low || value > high)
            return "sample " + std::to_string(i) + " holds " + std::to_string(value) + ", outside the " +
                   std::to_string(layout.bits_stored) + " bits stored";
    }
    return {};
}

// Checks the element header at offset: (7FE0,0010), OB or OW, undefined length.
bool IsEncapsulatedPixelDataElement(std::span<const uint8_t> file, int64_t offset) {
    // Subtracting from the signed size avoids an overflow of offset + 12, and a file under 12
    // bytes gives a negative limit that refuses every offset.
    if (offset < 0 || offset > static_cast<int64_t>(file.size()) - 12) return false;
    const uint8_t* p = file.data() + offset;
    const bool tag = p[0] == 0xE0 && p[1] == 0x7F && p[2] == 0x10 && p[3] == 0x00;
    // The two bytes after the VR are the reserved ones of the long header form and have to be
    // zero.
    const bool vr = p[4] == 'O' && (p[5] == 'B' || p[5] == 'W') && p[6] == 0 && p[7] == 0;
    const bool undefined = p[8] == 0xFF && p[9] == 0xFF && p[10] == 0xFF && p[11] == 0xFF;
    return tag && vr && undefined;
}

}  // namespace

int64_t SampleLayout::FrameBytes() const {
    if (!Problem().empty()) return 0;
    // The first factor is widened so that the whole product is 64-bit: 65535 x 65535 samples of 2
    // bytes make 8589672450, too much for 32 bits.
    return int64_t{rows} * columns * samples_per_pixel * (bits_allocated / 8);
}

std::string SampleLayout::Problem() const {
    if (samples_per_pixel != 1)
        return std::to_string(samples_per_pixel) + " samples per pixel (not grey scale)";
    if (bits_allocated != 8 && bits_allocated != 16)
        return std::to_string(bits_allocated) + " bits allocated";
    if (bits_stored < 1 || bits_stored > bits_allocated)
        return std::to_string(bits_stored) + " bits stored of " + std::to_string(bits_allocated) +
               " allocated";
    if (pixel_representation != 0 && pixel_representation != 1)
        return "Pixel Representation " + std::to_string(pixel_representation);
    if (rows < 1 || rows > 65535 || columns < 1 || columns > 65535)
        return "an image of " + std::to_string(rows) + " x " + std::to_string(columns);
    // Worked out here and not through FrameBytes(), which calls Problem() and would recurse
    // without end. At 16 bits, 32768 x 32768 makes 2147483648 bytes, one more than the limit.
    if (int64_t{rows} * columns * (bits_allocated / 8) > kMaxFrameBytes) return "a frame of 2 GiB or more";
    return {};
}

namespace {

// Everything of a decode but the codec: the frame's code stream (in joined
// when it comes in several fragments) and its syntax, or the reason why not.
std::string FrameStream(std::span<const uint8_t> file, const FrameSource& source,
                        const TransferSyntax*& syntax, std::vector<uint8_t>& joined,
                        std::span<const uint8_t>& stream) {
    // On success stream is a view of either file or joined, so the caller owns joined and has to
    // keep both alive while it uses stream.
    std::string error;
    syntax = Syntax(source.transfer_syntax, error);
    if (!syntax) return error;
    if (!syntax->Encapsulated()) return Led(*syntax, "the pixel data is not compressed");
    if (const std::string problem = source.layout.Problem(); !problem.empty()) return Led(*syntax, problem);
    if (!IsEncapsulatedPixelDataElement(file, source.pixel_data_element))
        return Led(*syntax, "no Pixel Data of undefined length at offset " +
                                std::to_string(source.pixel_data_element));
    // The element check has shown that the 12 header bytes exist, so the walk starts inside the
    // file or exactly at its end.
    const EncapsulatedPixels pixels = ReadEncapsulatedPixels(
        file, source.pixel_data_element + int64_t{sizeof kEncapsulatedPixelDataHeader});
    // A structure that holds has at least one fragment, which makes fragments[0] below valid. The
    // offset table is not consulted, as all fragments belong to the one frame.
    if (!pixels.Holds()) return Led(*syntax, pixels.problem);
    // The fragments of a frame are pieces of one code stream.
    stream = file.subspan(static_cast<size_t>(pixels.fragments[0].offset),
                          static_cast<size_t>(pixels.fragments[0].length));
    // A single fragment is used in place; only several have to be copied together to be contiguous
    // for the codec.
    if (pixels.fragments.size() > 1) {
        for (const ByteRange& fragment : pixels.fragments)
            joined.insert(joined.end(), file.begin() + fragment.offset,
                          file.begin() + fragment.offset + fragment.length);
        stream = joined;
    }
    if (const std::string problem = CodeStreamProblem(*syntax, source.layout, stream); !problem.empty())
        return Led(*syntax, problem);
    // Tested last, so that a fault in the file is reported first even where no codec is installed.
    if (!installed_codecs.decode) return Led(*syntax, "this program has no codec for it");
    return {};
}

}  // namespace

std::string CheckFrame(std::span<const uint8_t> file, const FrameSource& source) {
    const TransferSyntax* syntax = nullptr;
    std::vector<uint8_t> joined;
    std::span<const uint8_t> stream;
    return FrameStream(file, source, syntax, joined, stream);
}

std::string DecodeFrame(std::span<const uint8_t> file, const FrameSource& source, std::span<uint8_t> out) {
    const TransferSyntax* syntax = nullptr;
    std::vector<uint8_t> joined;
    std::span<const uint8_t> stream;
    // A frame refused here or by the size check below leaves out untouched; only the codec and the
    // step after it write there.
    if (std::string problem = FrameStream(file, source, syntax, joined, stream); !problem.empty())
        return problem;
    const int64_t frame_bytes = source.layout.FrameBytes();
    if (static_cast<int64_t>(out.size()) != frame_bytes)
        return Led(*syntax, "a buffer of " + std::to_string(out.size()) + " bytes for a frame of " +
                                std::to_string(frame_bytes));
    if (std::string reason = installed_codecs.decode(*syntax, source.layout, stream, out); !reason.empty())
        return Led(*syntax, reason);
    NormaliseSamples(source.layout, out);
    return {};
}

DecodedFrame DecodeFrame(std::span<const uint8_t> file, const FrameSource& source) {
    DecodedFrame frame;
    // A layout with a problem has 0 frame bytes, so the buffer is empty and the call below returns
    // the layout's reason before it compares sizes.
    frame.samples.resize(static_cast<size_t>(source.layout.FrameBytes()));
    frame.error = DecodeFrame(file, source, frame.samples);
    // Drops whatever a failed codec wrote, so a partial frame is never handed on.
    if (!frame.Decoded()) frame.samples = {};
    return frame;
}

EncodedPixelData EncodePixelData(std::string_view transfer_syntax, const SampleLayout& layout,
                                 std::span<const uint8_t> samples) {
    EncodedPixelData encoded;
    const TransferSyntax* syntax = Syntax(transfer_syntax, encoded.error);
    if (!syntax) return encoded;
    // The value is filled only after the last check, so each failure returns it empty.
    const auto fail = [&](const std::string& reason) {
        encoded.error = Led(*syntax, reason);
        return encoded;
    };
    if (!syntax->encodable) return fail("this system does not write it");
    if (const std::string problem = layout.Problem(); !problem.empty()) return fail(problem);
    if (static_cast<int64_t>(samples.size()) != layout.FrameBytes())
        return fail(std::to_string(samples.size()) + " bytes of samples for a frame of " +
                    std::to_string(layout.FrameBytes()));
    // Comes after the layout and size checks, because the range shifts and the sample count rely
    // on them.
    if (const std::string outside = SampleOutsideBitsStored(layout, samples); !outside.empty())
        return fail(outside);
    if (!installed_codecs.encode) return fail("this program has no codec for it");
    std::vector<uint8_t> stream;
    if (const std::string reason = installed_codecs.encode(*syntax, layout, samples, stream); !reason.empty())
        return fail(reason);
    const std::span<const uint8_t> fragment(stream);
    // The codec's whole stream becomes one fragment, and the writer pads it if its length is odd.
    AppendEncapsulatedValue(std::span(&fragment, 1), encoded.value);
    return encoded;
}

void InstallFrameCodecs(const FrameCodecs& codecs) {
    // Replaces both pointers together, so a pointer left null in codecs removes the one installed
    // earlier.
    installed_codecs = codecs;
}

bool HasFrameCodecs() {
    // Looks at the decoder alone; EncodePixelData tests the encoder's pointer itself.
    return installed_codecs.decode != nullptr;
}

void NormaliseSamples(const SampleLayout& layout, std::span<uint8_t> samples) {
    const int32_t spare = layout.bits_allocated - layout.bits_stored;
    // Nothing lies above Bits Stored when it equals Bits Allocated, so the samples stay as they
    // are.
    if (spare <= 0) return;
    const bool is_signed = layout.pixel_representation == 1;
    if (layout.bits_allocated == 8) {
        for (uint8_t& sample : samples) {
            // Shifting up pushes the spare bits out and puts the top stored bit in the sign
            // position; shifting back fills with the sign or with zeros. With 6 bits stored, 0x25
            // goes up to 0x94 and returns as 0xE5 signed or 0x25 unsigned.
            const auto up = static_cast<uint8_t>(sample << spare);
            sample = static_cast<uint8_t>(is_signed ? static_cast<int8_t>(up) >> spare : up >> spare);
        }
        return;
    }
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        // The shift is done in int, so the cast to 16 bits is what discards the spare bits. With
        // 12 stored, 0x0801 goes up to 0x8010 and returns as 0xF801 signed; unsigned, 0xF801 comes
        // back as 0x0801.
        const auto up = static_cast<uint16_t>((samples[i] | samples[i + 1] << 8) << spare);
        const auto value = static_cast<uint16_t>(is_signed ? static_cast<int16_t>(up) >> spare : up >> spare);
        // Written back low byte first, whatever the byte order of the machine.
        samples[i] = static_cast<uint8_t>(value);
        samples[i + 1] = static_cast<uint8_t>(value >> 8);
    }
}

}  // namespace qv::codec

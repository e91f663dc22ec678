/*
 * Turns a compressed or deflated template into a file image with plain samples, and a native image
 * back into a compressed one. ReadNativeTemplate gathers the offsets and sample format in a
 * CompressedSource, has NativeImage lay out the new image, lets DecodeSamples fill the space left
 * for the samples, and scans the result like a file. CompressedImage goes the opposite way. Both
 * directions rebuild the meta group through AppendMetaGroup and copy the elements around the pixel
 * data as they are. Failures come back as text, and an empty text means success.
 */
#include "series/native_template.h"

#include <cstring>
#include <string_view>

#include "codec/deflated_data_set.h"
#include "codec/encapsulated_pixels.h"
#include "codec/frame_codec.h"
#include "codec/transfer_syntax.h"
#include "dicom/long_form.h"

namespace qv::convert {
namespace {

constexpr uint32_t kNativeGroupLength = 0x00020000;
constexpr uint32_t kTransferSyntaxTag = 0x00020010;

uint32_t LittleU16(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t LittleU32(const uint8_t* p) {
    return LittleU16(p) | LittleU16(p + 2) << 16;
}

void AppendU16(dicom::ByteBuffer& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void AppendU32(dicom::ByteBuffer& out, uint32_t v) {
    AppendU16(out, v & 0xFFFF);
    AppendU16(out, v >> 16);
}
void Append(dicom::ByteBuffer& out, std::span<const uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// The meta group with the Transfer Syntax UID uid and its group length
// recomputed; every other element as the file has it.
std::string AppendMetaGroup(std::span<const uint8_t> file, int64_t meta_end, std::string_view uid,
                            dicom::ByteBuffer& out) {
    size_t group_length_value = 0;  // where the group length's value went, 0: none
    int64_t at = kPreambleAndMark;
    while (at < meta_end) {
        if (at + 8 > meta_end) return "its file meta group is cut";
        const uint8_t* p = file.data() + at;
        // The group goes into the high half, so that a tag compares directly with the constants
        // above although the file stores each half in little endian.
        const uint32_t tag = LittleU16(p) << 16 | LittleU16(p + 2);
        const bool long_form = IsLongFormVR(p[4], p[5]);
        const int64_t header = long_form ? 12 : 8;
        if (at + header > meta_end) return "its file meta group is cut";
        const int64_t length = long_form ? LittleU32(p + 8) : LittleU16(p + 6);
        // The length comes from the file, so the value's end is checked before anything is copied;
        // it may not reach into the data set either.
        if (at + header + length > meta_end) return "its file meta group is cut";
        if (tag == kTransferSyntaxTag) {
            std::string value(uid);
            if (value.size() % 2) value += '\0';  // padded to an even length
            // Only the tag and the VR are kept from the old header; the 16-bit length that follows
            // them is written anew.
            Append(out, {p, 6});
            AppendU16(out, static_cast<uint32_t>(value.size()));
            out.insert(out.end(), value.begin(), value.end());
        } else {
            // Only a 4-byte value is remembered, since exactly four bytes are patched below. It is
            // kept as an offset because out may move its storage as it grows.
            if (tag == kNativeGroupLength && length == 4)
                group_length_value = out.size() + static_cast<size_t>(header);
            Append(out, {p, static_cast<size_t>(header + length)});
        }
        at += header + length;
    }
    if (group_length_value != 0) {
        // The group length counts the bytes after its own value. Replacing the 22-character
        // 1.2.840.10008.1.2.4.70 by the 19-character 1.2.840.10008.1.2.1, padded to 20, makes it 2
        // smaller.
        const size_t after = out.size() - (group_length_value + 4);
        for (int i = 0; i < 4; ++i) out[group_length_value + i] = static_cast<uint8_t>(after >> (8 * i));
    }
    return {};
}

std::string AppendNativeMetaGroup(std::span<const uint8_t> file, int64_t meta_end, dicom::ByteBuffer& out) {
    return AppendMetaGroup(file, meta_end, codec::kExplicitLittleEndian, out);
}

}  // namespace

bool IsWritableSyntax(std::string_view transfer_syntax) {
    // An unknown UID finds no entry and counts as not writable. A lossy syntax is refused even
    // when it could be encoded, since writing it would change the samples.
    const codec::TransferSyntax* syntax = codec::FindTransferSyntax(transfer_syntax);
    return syntax && syntax->Encapsulated() && syntax->encodable && !syntax->lossy;
}

namespace {

// How the template's samples are laid out, as the codecs take it.
codec::SampleLayout LayoutOf(const CompressedSource& source) {
    codec::SampleLayout layout;
    layout.rows = source.rows;
    layout.columns = source.columns;
    layout.bits_allocated = source.bits_allocated;
    layout.bits_stored = source.bits_stored;
    layout.pixel_representation = source.pixel_representation;
    return layout;
}

// The length of a value of `bytes` bytes, padded to an even length.
int64_t PaddedLength(int64_t bytes) {
    return bytes + (bytes % 2);
}

}  // namespace

std::string CompressedImage(std::span<const uint8_t> native_image, int64_t samples_at,
                            const CompressedSource& source, dicom::ByteBuffer& out) {
    const int64_t meta_end = codec::MetaGroupEnd(native_image);
    const int64_t sample_bytes = source.SampleBytes();
    const int64_t element = samples_at - 12;  // the native Pixel Data's header: tag, VR, 0, length
    // All later cuts rely on these bounds: the 12-byte header must start at or after the end of
    // the meta group, and the samples with their pad byte must lie inside the image.
    if (meta_end < 0 || element < meta_end ||
        samples_at + PaddedLength(sample_bytes) > static_cast<int64_t>(native_image.size()))
        return SyntaxName(source.transfer_syntax) + ": the new file's pixel data is not where it was written";
    const codec::EncodedPixelData encoded = codec::EncodePixelData(
        source.transfer_syntax, LayoutOf(source),
        native_image.subspan(static_cast<size_t>(samples_at), static_cast<size_t>(sample_bytes)));
    // Up to here out is untouched; a failure further down leaves it partly filled. The image is
    // still copied from after the clear, so native_image must not be a view of out.
    if (!encoded.Encoded()) return encoded.error;
    out.clear();
    out.reserve(native_image.size());
    Append(out, native_image.first(kPreambleAndMark));
    if (std::string problem = AppendMetaGroup(native_image, meta_end, source.transfer_syntax, out);
        !problem.empty())
        return problem;
    Append(out, native_image.subspan(static_cast<size_t>(meta_end), static_cast<size_t>(element - meta_end)));
    Append(out, codec::kEncapsulatedPixelDataHeader);
    Append(out, encoded.value);
    // Resumes after the pad byte as well: 15 sample bytes at 1000 occupy 1000 to 1015, so the copy
    // goes on at 1016.
    Append(out, native_image.subspan(static_cast<size_t>(samples_at + PaddedLength(sample_bytes))));
    return {};
}

bool IsDecodableSyntax(std::string_view transfer_syntax) {
    const codec::TransferSyntax* syntax = codec::FindTransferSyntax(transfer_syntax);
    return syntax && syntax->Encapsulated();
}

bool IsDeflatedSyntax(std::string_view transfer_syntax) {
    return transfer_syntax == codec::kDeflatedLittleEndian;
}

std::string SyntaxName(std::string_view transfer_syntax) {
    return codec::TransferSyntaxName(transfer_syntax);
}

// Builds the image without decoding: for compressed pixels it only leaves room and reports in
// samples_at where the samples belong. That offset, like the image, means something only when the
// returned text is empty.
std::string NativeImage(std::span<const uint8_t> file, const CompressedSource& source,
                        dicom::ByteBuffer& image, int64_t& samples_at) {
    const auto size = static_cast<int64_t>(file.size());
    if (source.meta_end <= kPreambleAndMark || source.meta_end > size) return "it has no file meta group";
    if (source.deflated) {
        const codec::InflatedFile inflated = codec::InflateDataSet(file);
        if (!inflated.Inflated()) return SyntaxName(source.transfer_syntax) + ": " + inflated.error;
        image.clear();
        Append(image, file.first(kPreambleAndMark));
        // The inflated data set follows a meta group that now names explicit VR little endian, so
        // a reader of the image does not try to inflate it again.
        if (std::string problem = AppendNativeMetaGroup(file, source.meta_end, image); !problem.empty())
            return problem;
        Append(
            image,
            std::span<const uint8_t>(inflated.image).subspan(static_cast<size_t>(inflated.data_set_offset)));
        // The pixel data arrived with the inflated data set, so there is no gap to fill; callers
        // must not use this as an offset.
        samples_at = -1;
        return {};
    }
    // The offsets must run in order: meta group end, pixel group, pixel data, its end, file size.
    // The subtractions below would otherwise go negative and become huge span lengths.
    if (source.pixel_group < source.meta_end || source.pixel_data < source.pixel_group ||
        source.pixel_data_end <= source.pixel_data || source.pixel_data_end > size)
        return "its pixel data does not lie where it was read";
    const int64_t sample_bytes = source.SampleBytes();
    image.clear();
    image.reserve(static_cast<size_t>(size + sample_bytes + 64));
    Append(image, file.first(kPreambleAndMark));
    if (std::string problem = AppendNativeMetaGroup(file, source.meta_end, image); !problem.empty())
        return problem;
    // Copying stops at pixel_group and resumes at pixel_data_end, so whatever lies between them is
    // replaced by the single element written here.
    Append(image, file.subspan(static_cast<size_t>(source.meta_end),
                               static_cast<size_t>(source.pixel_group - source.meta_end)));
    // (7FE0,0010) OW (or OB for 8-bit samples) of defined length, an odd
    // number of 8-bit samples followed by a pad byte of 0.
    AppendU16(image, 0x7FE0);
    AppendU16(image, 0x0010);
    image.push_back('O');
    image.push_back(source.bits_allocated == 8 ? 'B' : 'W');
    AppendU16(image, 0);
    // The length includes the pad byte: 15 samples of 8 bits are announced as 16 bytes.
    AppendU32(image, static_cast<uint32_t>(PaddedLength(sample_bytes)));
    samples_at = static_cast<int64_t>(image.size());
    // This only makes room; the decoded values are put there later by DecodeSamples.
    image.resize(image.size() + static_cast<size_t>(sample_bytes));
    if (sample_bytes % 2 != 0) image.push_back(0);
    Append(image, file.subspan(static_cast<size_t>(source.pixel_data_end)));
    return {};
}

namespace {

// The codec gets the position of the pixel data in the compressed file, not in the new image, so
// this must go together with the original file's bytes.
codec::FrameSource FrameOf(const CompressedSource& source) {
    codec::FrameSource frame;
    frame.transfer_syntax = source.transfer_syntax;
    frame.layout = LayoutOf(source);
    frame.pixel_data_element = source.pixel_data;
    return frame;
}

std::string CheckFrameOf(std::span<const uint8_t> file, const CompressedSource& source) {
    return codec::CheckFrame(file, FrameOf(source));
}

}  // namespace

std::string DecodeSamples(std::span<const uint8_t> file, const CompressedSource& source,
                          std::span<uint8_t> samples) {
    return codec::DecodeFrame(file, FrameOf(source), samples);
}

NativeTemplate ReadNativeTemplate(const TDicom& record, const FileMeta& meta, dicom::FileBytes& file,
                                  TComponent* owner, bool decode) {
    NativeTemplate result;
    const dicom::ByteWindow all = file.At(0, file.Length());
    // The offsets in record were taken from the complete file, so a shorter read cannot be used
    // with them.
    if (all.Size() < file.Length()) {
        result.problem = "it ended while being read";
        return result;
    }
    const std::span<const uint8_t> bytes(all.data, static_cast<size_t>(all.Size()));
    CompressedSource& source = result.source;
    source.transfer_syntax = meta.transfer_syntax;
    source.deflated = IsDeflatedSyntax(meta.transfer_syntax);
    source.meta_end = codec::MetaGroupEnd(bytes);
    source.pixel_group = record.PixelGroupPos;
    source.pixel_data = record.EncapsulatedPixelDataPos;
    source.pixel_data_end = record.EncapsulatedPixelDataEnd;
    source.rows = record.Rows;
    source.columns = record.Columns;
    source.bits_allocated = record.BitsAllocated;
    // A header without a positive Bits Stored is taken to use all allocated bits.
    source.bits_stored = record.BitsStored > 0 ? record.BitsStored : record.BitsAllocated;
    source.pixel_representation = record.PixelRepresentation;

    dicom::ByteBuffer image;
    int64_t samples_at = 0;
    if (std::string problem = NativeImage(bytes, source, image, samples_at); !problem.empty()) {
        result.problem = problem;
        return result;
    }
    if (!source.deflated) {
        // The span points into image, which must not grow until the samples are decoded.
        const std::span<uint8_t> samples(image.data() + samples_at,
                                         static_cast<size_t>(source.SampleBytes()));
        // Without decode the frame is only checked and the samples in the image are not the real
        // ones; the header scan below works either way.
        if (std::string problem =
                decode ? DecodeSamples(bytes, source, samples) : CheckFrameOf(bytes, source);
            !problem.empty()) {
            result.problem = problem;
            return result;
        }
    }
    auto native = std::make_shared<TDicom>(owner);
    native->FileName = record.FileName;
    native->FilePath = record.FilePath;
    // The name and path stay those of the source file, but the size and the positions scanned
    // below belong to the built image. That image is released on return; NativeImage lays it out
    // the same way again from the same file and result.source.
    native->FileSize = static_cast<int32_t>(image.size());
    const auto n = static_cast<int32_t>(image.size());
    native->CheckDicomFile(image.data(), n);
    // The header is read only once the check has accepted the image. The record is handed back in
    // either case, so a caller has to look at IsDicom as well as at problem.
    if (native->IsDicom) native->GetHeaderInfo(image.data(), n);
    result.record = std::move(native);
    return result;
}

}  // namespace qv::convert

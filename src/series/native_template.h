// A template whose pixel data is compressed (encapsulated) is read as the
// uncompressed file it stands for, and its new file is written so: the file
// meta's Transfer Syntax UID says Explicit VR Little Endian (the group length
// recomputed), the data set is the template's bytes up to its pixel data, an
// Extended Offset Table and the group length of group 7FE0 are dropped, the
// encapsulated Pixel Data becomes native samples of defined length, and what
// follows it stays. Everything after the survey (offsets, patches, samples)
// then works on that image as on any uncompressed template's.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "dicom/byte_buffer.h"
#include "dicom/dicom.h"
#include "dicom/file_bytes.h"
#include "series/file_layout.h"

namespace qv::convert {

// Where a compressed template's parts lie in its own file, and how its
// samples are laid out: what the native image is rebuilt from.
struct CompressedSource {
    std::string transfer_syntax;  // the template's own, without its pad
    bool deflated = false;        // the data set is deflated, its pixel data native
    int64_t meta_end = 0;         // where its data set starts
    int64_t pixel_group = 0;      // the first element of group 7FE0
    int64_t pixel_data = 0;       // the encapsulated (7FE0,0010) element
    int64_t pixel_data_end = 0;   // just past its sequence delimiter
    int32_t rows = 0;
    int32_t columns = 0;
    int32_t bits_allocated = 16;
    int32_t bits_stored = 16;
    int32_t pixel_representation = 0;

    int64_t SampleBytes() const { return int64_t{rows} * columns * (bits_allocated / 8); }
};

// Whether the file's transfer syntax stores its pixel data encapsulated, in a
// syntax this system decodes when a program has installed its codecs.
bool IsDecodableSyntax(std::string_view transfer_syntax);
// Whether it is Deflated Explicit VR Little Endian, which every program inflates.
bool IsDeflatedSyntax(std::string_view transfer_syntax);
// The syntax's short name for messages ("JPEG Lossless").
std::string SyntaxName(std::string_view transfer_syntax);

// The native image of a compressed template from its whole file: the header
// rebuilt as above and room for the samples (not filled), at samples_at; of a
// deflated one, the meta group rebuilt and the data set inflated, its samples
// in place (samples_at -1). The empty text, or why the file cannot be so rebuilt.
std::string NativeImage(std::span<const uint8_t> file, const CompressedSource& source,
                        dicom::ByteBuffer& image, int64_t& samples_at);

// The new file of a compressed template in the template's own lossless
// syntax (`--transfer-syntax keep`), from its native image: the meta group's
// Transfer Syntax UID the template's again, the native samples at samples_at
// encoded into encapsulated Pixel Data. The empty text, or why not in one line
// led by the syntax's name (out is then undefined).
std::string CompressedImage(std::span<const uint8_t> native_image, int64_t samples_at,
                            const CompressedSource& source, dicom::ByteBuffer& out);
// Whether this system writes the syntax (lossless, with an encoder): a new
// file in a lossy syntax is written uncompressed.
bool IsWritableSyntax(std::string_view transfer_syntax);

// Decodes the template's one frame into samples (SampleBytes() bytes, little
// endian); the empty text or the codec's reason, led by the syntax's name.
// Not for a deflated template, whose samples lie in its native image.
std::string DecodeSamples(std::span<const uint8_t> file, const CompressedSource& source,
                          std::span<uint8_t> samples);

// A compressed template as the survey reads it: its native record (scanned
// from its native image, named as the file) and where its parts lie, or why
// it cannot be a template.
struct NativeTemplate {
    std::shared_ptr<TDicom> record;
    CompressedSource source;
    std::string problem;
};

// Reads the compressed (or deflated) template that record and meta describe
// (its whole file from `file`) and scans its native image. Its frame is
// checked as far as it can be without its codec (the items, the code
// stream's start); with decode, it is decoded too, so that a frame the codec
// refuses is named here. Without, the samples are decoded when they are read
// (TemplateCopy::ReadSamples): a conversion that writes a NIfTI volume never
// needs them.
NativeTemplate ReadNativeTemplate(const TDicom& record, const FileMeta& meta, dicom::FileBytes& file,
                                  TComponent* owner, bool decode = false);

}  // namespace qv::convert

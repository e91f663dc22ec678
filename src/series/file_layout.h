// Reading the layout of a DICOM file image where the header scanner's record
// says too little: the file meta group (the Media Storage SOP Instance UID and
// the transfer syntax) and the length of an element whose value offset is known.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "dicom/file_bytes.h"

namespace qv::convert {

using Bytes = std::span<const uint8_t>;

// A value inside a file image.
struct ValueSpan {
    int64_t offset = 0;
    int64_t length = -1;  // -1: not present
    bool Present() const { return length >= 0; }
};

// Group 0002 after the 128-byte preamble and "DICM"; always explicit VR little
// endian whatever the data set uses.
struct FileMeta {
    bool present = false;
    ValueSpan media_storage_sop_instance_uid;  // (0002,0003)
    std::string transfer_syntax;               // (0002,0010), without its pad
    // The walk came to the end of the bytes it was given: more of the file
    // might have told more.
    bool cut = false;
};

// Walks the meta group element by element, never past the image; stops at the
// first element of another group or one whose header does not fit.
FileMeta ReadFileMeta(Bytes image);
// The same from the file's first block, or from the whole file when the walk
// reaches the end of that block.
FileMeta ReadFileMeta(dicom::FileBytes& file);

// True for the transfer syntaxes that store the pixel data as plain samples:
// implicit VR little endian, explicit VR little endian and explicit VR big
// endian (an empty syntax, as in a file without meta group, counts too).
bool IsNativeTransferSyntax(std::string_view uid);
inline constexpr std::string_view kDeflatedTransferSyntax = "1.2.840.10008.1.2.1.99";

// The value length of the element (group, element) whose value starts at
// value_offset, read from its header in front of the value as the file's
// encoding writes it; -1 when no header of that tag stands there.
int64_t ValueLengthAt(Bytes image, int64_t value_offset, uint16_t group, uint16_t element, bool little_endian,
                      bool implicit_vr);

// The length of a value's text: up to its first zero byte, without trailing
// blanks; 0 for a value outside the image.
int64_t TextLength(Bytes image, ValueSpan value);

}  // namespace qv::convert

// Deflated Explicit VR Little Endian: the data set after the file meta group
// is one deflate stream. Inflated, the file reads as explicit VR little endian.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "dicom/byte_buffer.h"

namespace qv::codec {

struct InflatedFile {
    // The file's preamble and meta group as they are (its Transfer Syntax UID
    // still names Deflated), then the inflated data set.
    dicom::ByteBuffer image;
    // Where the data set starts in image (and in the file): just past the
    // meta group.
    int64_t data_set_offset = 0;
    // Why the file could not be inflated, in one line; empty when it was.
    std::string error;

    bool Inflated() const { return error.empty(); }
};

// Inflates the data set of a file in Deflated Explicit VR Little Endian. The
// file must start with the preamble, "DICM" and the meta group; the deflate
// stream follows it (raw, as the syntax stores it; a zlib-wrapped one is taken
// too). A stream that is cut or corrupt, or would inflate to 2 GiB or more,
// gives an error and no image. Bytes after the end of the stream are ignored.
InflatedFile InflateDataSet(std::span<const uint8_t> file);

// Where the data set of a file with preamble and meta group starts: past the
// last element of group 0002 (explicit VR little endian); -1 when the file
// has no "DICM" or ends inside the meta group.
int64_t MetaGroupEnd(std::span<const uint8_t> file);

}  // namespace qv::codec

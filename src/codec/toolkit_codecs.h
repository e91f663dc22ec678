// The codecs on the field's libraries: DCMTK's dcmjpeg (JPEG), dcmjpls
// (JPEG-LS) and RLE codec, and OpenJPEG (JPEG 2000). A program that decodes or
// writes compressed pixel data installs them at start; including this header
// is what brings those libraries to a program.
#pragma once

namespace qv::codec {

// Registers DCMTK's codecs (once; DCMTK's own log turned off, as its lines
// would only repeat the reasons the frames give) and installs the decoder and
// encoder of frame_codec.h. Call before any thread decodes.
void UseToolkitCodecs();

}  // namespace qv::codec

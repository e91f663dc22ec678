// What is checked of a frame's code stream before a codec sees it: that it
// starts as its syntax's code streams do; for JPEG, that the markers in front
// of the frame header lead to it (DCMTK looks for the frame's bit depth along
// them and never returns from a TEM marker); for RLE, that the header's
// segment offsets lie within the frame (DCMTK's RLE decoder takes them on
// trust and reads past the fragment where they do not).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "codec/frame_codec.h"

namespace qv::codec {

// Why the frame's compressed bytes (its fragments joined) cannot be a code
// stream of the syntax, in a few words; empty when they may be.
std::string CodeStreamProblem(const TransferSyntax& syntax, const SampleLayout& layout,
                              std::span<const uint8_t> stream);

}  // namespace qv::codec

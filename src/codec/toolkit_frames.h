// The codecs behind UseToolkitCodecs, one library each; called by
// frame_codec.cpp's DecodeFrame and EncodePixelData with the input checked
// (see FrameCodecs there for what each takes and gives).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codec/frame_codec.h"

namespace qv::codec {

// JPEG, JPEG-LS and RLE on DCMTK. DCMTK's registries must be set up first
// (UseToolkitCodecs does).
std::string DecodeWithDcmtk(const TransferSyntax& syntax, const SampleLayout& layout,
                            std::span<const uint8_t> stream, std::span<uint8_t> out);
std::string EncodeWithDcmtk(const TransferSyntax& syntax, const SampleLayout& layout,
                            std::span<const uint8_t> samples, std::vector<uint8_t>& stream);

// JPEG 2000 on OpenJPEG: a J2K code stream, or one in a JP2 file.
std::string DecodeWithOpenJpeg(const SampleLayout& layout, std::span<const uint8_t> stream,
                               std::span<uint8_t> out);
// A lossless (reversible 5-3 wavelet) J2K code stream.
std::string EncodeWithOpenJpeg(const SampleLayout& layout, std::span<const uint8_t> samples,
                               std::vector<uint8_t>& stream);

}  // namespace qv::codec

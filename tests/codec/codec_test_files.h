// The codec tests' files: compressed images made at test time by
// codec_fixtures.py (with DCMTK's and GDCM's command-line tools), each with
// what it must decode to; and small helpers over file bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "codec/frame_codec.h"

namespace qv::codec::test_files {

struct CompressedFile {
    std::string name;  // "u16_12_jpeg_sv1"
    std::filesystem::path path;
    FrameSource source;             // its transfer_syntax views syntax below
    std::string syntax;             // Transfer Syntax UID
    std::vector<uint8_t> expected;  // the original's samples
    int32_t tolerance = 0;          // 0: lossless; else the largest difference of a sample
};

// Made once per test program, on first use, in a folder removed at exit.
const std::vector<CompressedFile>& CompressedFiles();
const CompressedFile& FileNamed(const std::string& name);

// Runs codec_fixtures.py with the arguments; fails the test on a non-zero status.
std::string RunFixtureScript(const std::string& arguments);

// The offset of the last Pixel Data element of undefined length (explicit VR
// little endian, OB or OW) in bytes; -1 when there is none.
int64_t FindEncapsulatedPixelData(std::span<const uint8_t> bytes);

// The largest difference between two frames' samples of the layout.
int32_t LargestDifference(const SampleLayout& layout, std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace qv::codec::test_files

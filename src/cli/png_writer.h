// Writes an 8-bit RGB picture as a PNG file through libpng.
#pragma once

#include <cstdint>
#include <string>

namespace qv::cli {

// `rgb` holds width x height pixels of three bytes (red, green, blue), rows
// from the top. Throws std::runtime_error with a one-line message on failure.
void WritePng(const std::string& path, const uint8_t* rgb, int width, int height);

}  // namespace qv::cli

/*
 * Hands a packed RGB buffer to libpng's simplified write API and turns a failure into an
 * exception.
 */
#include "cli/png_writer.h"

#include <png.h>

#include <cstring>
#include <stdexcept>

namespace qv::cli {

void WritePng(const std::string& path, const uint8_t* rgb, int width, int height) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    // The stride of 3 * width means rows without padding; being positive, it puts the first row in
    // memory at the top.
    const int ok = png_image_write_to_file(&image, path.c_str(), 0, rgb, 3 * width, nullptr);
    if (!ok) {
        const std::string reason = image.message[0] ? image.message : "libpng error";
        png_image_free(&image);
        throw std::runtime_error("cannot write '" + path + "': " + reason);
    }
}

}  // namespace qv::cli

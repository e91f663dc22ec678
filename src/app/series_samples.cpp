/*
 * Keeps a series' stored samples in one mapped block, slices back to back at image_bytes_ each,
 * and makes floats of them only on reading. Set copies a slice's image in and records its rescale
 * with the filled flag; ReadSlice and At check that flag before they send any bytes through the
 * shared conversion. Clearing therefore needs no more than resetting the rescales, since samples
 * without the flag are not looked at.
 */
#include "app/series_samples.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace qv {

namespace {

// Bytes of n things of `size` bytes, refused beyond what a mapping can take.
size_t Times(size_t n, size_t size) {
    // Dividing the limit instead of multiplying n keeps the test itself from wrapping; size 0 is
    // let through before it could divide by zero.
    if (size > 0 && n > SIZE_MAX / 2 / size) throw std::bad_alloc();
    return n * size;
}

// A negative extent counts as 0; cast directly it would wrap to a huge size.
size_t Extent(int32_t value) {
    return static_cast<size_t>(std::max(value, 0));
}

}  // namespace

// Each initialiser uses earlier members, so their declaration order in the class matters:
// image_bytes_ sizes samples_, whose size floats_room_ then subtracts.
SeriesSamples::SeriesSamples(const convert::SeriesGeometry& geometry, int32_t slices)
    : geometry_(geometry),
      slices_(std::max(slices, 0)),
      image_bytes_(Times(Times(Extent(geometry.rows), Extent(geometry.columns)), 2)),
      samples_(Times(Extent(slices_), image_bytes_)),
      floats_room_([&] {
          const size_t floats =
              Times(Times(Times(Extent(geometry.matrix_x), Extent(geometry.matrix_y)), Extent(slices_)),
                    sizeof(float));
          return floats > samples_.Bytes() ? floats - samples_.Bytes() : 0;
      }()),
      rescales_(Extent(slices_)) {}

void SeriesSamples::Set(int32_t slice, std::span<const uint8_t> samples,
                        const convert::SampleRescale& rescale) {
    if (slice < 0 || slice >= slices_)
        throw std::out_of_range("slice " + std::to_string(slice) + " of " + std::to_string(slices_));
    const bool bytes = rescale.sample_bytes == 1;
    // image_bytes_ counts two bytes a sample, so an 8-bit image brings half of it. Input beyond
    // this length is ignored.
    const size_t given = bytes ? image_bytes_ / 2 : image_bytes_;
    if (samples.size() < given)
        throw std::runtime_error("an image of " + std::to_string(samples.size()) + " sample bytes where " +
                                 std::to_string(given) + " were expected");
    uint8_t* image = static_cast<uint8_t*>(samples_.Data()) + image_bytes_ * static_cast<size_t>(slice);
    if (!bytes) {
        std::memcpy(image, samples.data(), image_bytes_);
        rescales_[static_cast<size_t>(slice)] = {rescale, true};
        return;
    }
    // 8-bit samples are kept widened to 16 bits, little-endian: each gives
    // the same integer, so the same value.
    for (size_t i = 0; i < given; ++i) {
        const uint8_t sample = samples[i];
        image[2 * i] = sample;
        // The high byte repeats the sign: 0xFE becomes 0xFFFE when signed (-2 both ways) and
        // 0x00FE when unsigned (254).
        image[2 * i + 1] = rescale.is_signed && sample >= 0x80 ? 0xFF : 0x00;
    }
    convert::SampleRescale wide = rescale;
    // The rescale must describe the widened copy, not the file's bytes, because reading decodes
    // what is held here.
    wide.big_endian = false;
    wide.sample_bytes = 2;
    rescales_[static_cast<size_t>(slice)] = {wide, true};
}

const uint8_t* SeriesSamples::ImageOf(int32_t slice) const {
    return static_cast<const uint8_t*>(samples_.Data()) + image_bytes_ * static_cast<size_t>(slice);
}

void SeriesSamples::ReadSlice(int32_t slice, float* out) const {
    const size_t count = static_cast<size_t>(geometry_.matrix_x) * static_cast<size_t>(geometry_.matrix_y);
    const bool padded = geometry_.rows != geometry_.matrix_y || geometry_.columns != geometry_.matrix_x;
    const SliceRescale& kept = rescales_[static_cast<size_t>(slice)];
    // Zeros go in first where the image leaves part of the slice uncovered or there is no image; a
    // full-size image overwrites every value anyway.
    if (padded || !kept.filled) std::fill_n(out, count, 0.0f);
    if (kept.filled) convert::RescaledSamplesIntoSlice(kept.rescale, ImageOf(slice), geometry_, out);
}

float SeriesSamples::At(int32_t slice, int32_t row, int32_t column) const {
    const SliceRescale& kept = rescales_[static_cast<size_t>(slice)];
    // From slice to image coordinates: with pad_rows 2, row 1 gives -1, which lies in the padding
    // and reads 0.
    const int32_t r = row - geometry_.pad_rows, c = column - geometry_.pad_cols;
    if (!kept.filled || r < 0 || r >= geometry_.rows || c < 0 || c >= geometry_.columns) return 0.0f;
    // One sample through the slice's own conversion.
    const convert::SeriesGeometry one{1, 1, 1, 1, 0, 0};
    const size_t at =
        (static_cast<size_t>(r) * static_cast<size_t>(geometry_.columns) + static_cast<size_t>(c)) * 2;
    float value = 0.0f;
    convert::RescaledSamplesIntoSlice(kept.rescale, ImageOf(slice) + at, one, &value);
    return value;
}

}  // namespace qv

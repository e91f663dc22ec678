// Conversion of stored voxels to the volume's 32-bit floats: each value is
// widened exactly to double, scaled there (value x slope + intercept) and
// rounded once to float.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

// Converts `count` voxels stored back to back at `src` (unaligned, in the
// file's byte order) into `dst`.
using NiftiRowConverter = void (*)(const uint8_t* src, float* dst, size_t count, double slope,
                                   double intercept);

// Where the floats go: past the caches, for a volume far larger than they are
// and not read again until it is drawn; or into them, for rows read again at once.
enum class NiftiStores { kBypassCaches, kCached };

// The converter for a supported datatype, nullptr for any other.
NiftiRowConverter NiftiConverterFor(int16_t datatype, bool big_endian,
                                    NiftiStores stores = NiftiStores::kBypassCaches);

// Orders the converters' stores before later ones; call once after the rows.
void NiftiConversionDone();

}  // namespace qv

#include "nifti/nifti_convert.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "nifti/nifti_header.h"

namespace qv {
namespace {

// Eight voxels at a time in vector registers; the arithmetic per voxel is the
// same as the scalar loop's (widen to double, multiply, add, round to float),
// so the result does not depend on where a row starts or ends.
constexpr size_t kLanes = 8;
typedef double DoubleLanes __attribute__((vector_size(kLanes * sizeof(double))));
typedef float FloatLanes __attribute__((vector_size(kLanes * sizeof(float))));

template <size_t Size>
using BitsOf = std::conditional_t<
    Size == 1, uint8_t,
    std::conditional_t<Size == 2, uint16_t, std::conditional_t<Size == 4, uint32_t, uint64_t>>>;

template <typename Bits>
Bits ByteSwap(Bits bits) {
    if constexpr (sizeof(Bits) == 1) return bits;
    if constexpr (sizeof(Bits) == 2) return __builtin_bswap16(bits);
    if constexpr (sizeof(Bits) == 4) return __builtin_bswap32(bits);
    if constexpr (sizeof(Bits) == 8) return __builtin_bswap64(bits);
}

// Taken by reference: passing wide vectors by value changes the ABI with the
// instruction set.
template <typename Lanes>
void ByteSwapLanes(Lanes& bits) {
    constexpr size_t kWidth = sizeof(bits[0]);
    if constexpr (kWidth == 2) {
        bits = (bits << 8) | (bits >> 8);
    } else if constexpr (kWidth == 4) {
        bits = (bits << 24) | ((bits & 0xff00) << 8) | ((bits >> 8) & 0xff00) | (bits >> 24);
    } else if constexpr (kWidth == 8) {
        for (size_t i = 0; i < kLanes; ++i) bits[i] = __builtin_bswap64(bits[i]);
    }
}

// The volume is far larger than the caches and is not read again until it is
// drawn, so its floats bypass the caches: that saves reading each line before
// it is overwritten, a third of the memory traffic. dst must be 16-byte aligned.
inline void StoreLanes(float* dst, const FloatLanes& lanes) {
#if defined(__SSE2__)
    __m128 halves[2];
    std::memcpy(halves, &lanes, sizeof halves);
    _mm_stream_ps(dst, halves[0]);
    _mm_stream_ps(dst + 4, halves[1]);
#else
    std::memcpy(dst, &lanes, sizeof lanes);
#endif
}

template <typename T, bool BigEndian>
T Load(const uint8_t* src) {
    using Bits = BitsOf<sizeof(T)>;
    Bits bits;
    std::memcpy(&bits, src, sizeof(T));
    if constexpr (sizeof(T) > 1 && (std::endian::native == std::endian::big) != BigEndian)
        bits = ByteSwap(bits);
    return std::bit_cast<T>(bits);
}

// A few rows that are read again at once stay in the caches.
inline void StoreLanesCached(float* dst, const FloatLanes& lanes) {
    std::memcpy(dst, &lanes, sizeof lanes);
}

template <typename T, bool BigEndian, bool kBypassCaches>
void ConvertRow(const uint8_t* src, float* dst, size_t count, double slope, double intercept) {
    using Bits = BitsOf<sizeof(T)>;
    typedef Bits BitLanes __attribute__((vector_size(kLanes * sizeof(T))));
    typedef T ValueLanes __attribute__((vector_size(kLanes * sizeof(T))));
    constexpr bool kSwap = sizeof(T) > 1 && (std::endian::native == std::endian::big) != BigEndian;

    size_t i = 0;
    // Single voxels up to the first 16-byte boundary of the destination.
    for (; kBypassCaches && i < count && reinterpret_cast<uintptr_t>(dst + i) % 16 != 0; ++i)
        dst[i] = static_cast<float>(static_cast<double>(Load<T, BigEndian>(src + i * sizeof(T))) * slope +
                                    intercept);
    const DoubleLanes slopes = DoubleLanes{} + slope;
    const DoubleLanes intercepts = DoubleLanes{} + intercept;
    for (; i + kLanes <= count; i += kLanes) {
        BitLanes bits;
        std::memcpy(&bits, src + i * sizeof(T), sizeof bits);
        if constexpr (kSwap) ByteSwapLanes(bits);
        ValueLanes values;
        std::memcpy(&values, &bits, sizeof values);
        DoubleLanes widened;
        if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
            // Through 32-bit integers, which the vector unit turns into doubles.
            typedef int32_t IntLanes __attribute__((vector_size(kLanes * sizeof(int32_t))));
            widened = __builtin_convertvector(__builtin_convertvector(values, IntLanes), DoubleLanes);
        } else {
            widened = __builtin_convertvector(values, DoubleLanes);
        }
        const DoubleLanes scaled = widened * slopes + intercepts;
        if constexpr (kBypassCaches) {
            StoreLanes(dst + i, __builtin_convertvector(scaled, FloatLanes));
        } else {
            StoreLanesCached(dst + i, __builtin_convertvector(scaled, FloatLanes));
        }
    }
    for (; i < count; ++i)
        dst[i] = static_cast<float>(static_cast<double>(Load<T, BigEndian>(src + i * sizeof(T))) * slope +
                                    intercept);
}

template <bool BigEndian, bool kBypassCaches>
NiftiRowConverter ConverterFor(int16_t datatype) {
    switch (datatype) {
        case kNiftiUInt8:
            return ConvertRow<uint8_t, BigEndian, kBypassCaches>;
        case kNiftiInt8:
            return ConvertRow<int8_t, BigEndian, kBypassCaches>;
        case kNiftiUInt16:
            return ConvertRow<uint16_t, BigEndian, kBypassCaches>;
        case kNiftiInt16:
            return ConvertRow<int16_t, BigEndian, kBypassCaches>;
        case kNiftiUInt32:
            return ConvertRow<uint32_t, BigEndian, kBypassCaches>;
        case kNiftiInt32:
            return ConvertRow<int32_t, BigEndian, kBypassCaches>;
        case kNiftiFloat32:
            return ConvertRow<float, BigEndian, kBypassCaches>;
        case kNiftiFloat64:
            return ConvertRow<double, BigEndian, kBypassCaches>;
        default:
            return nullptr;
    }
}

}  // namespace

NiftiRowConverter NiftiConverterFor(int16_t datatype, bool big_endian, NiftiStores stores) {
    if (stores == NiftiStores::kCached)
        return big_endian ? ConverterFor<true, false>(datatype) : ConverterFor<false, false>(datatype);
    return big_endian ? ConverterFor<true, true>(datatype) : ConverterFor<false, true>(datatype);
}

void NiftiConversionDone() {
#if defined(__SSE2__)
    _mm_sfence();  // the streamed stores are seen before anything that follows
#endif
}

}  // namespace qv

#include "nifti/nifti_convert.h"

#include <bit>
#include <cstring>
#include <type_traits>

#include "nifti/nifti_header.h"

namespace qv {
namespace {

template <typename Bits>
Bits ByteSwap(Bits bits) {
    if constexpr (sizeof(Bits) == 1) return bits;
    if constexpr (sizeof(Bits) == 2) return __builtin_bswap16(bits);
    if constexpr (sizeof(Bits) == 4) return __builtin_bswap32(bits);
    if constexpr (sizeof(Bits) == 8) return __builtin_bswap64(bits);
}

template <size_t Size>
using BitsOf = std::conditional_t<
    Size == 1, uint8_t,
    std::conditional_t<Size == 2, uint16_t, std::conditional_t<Size == 4, uint32_t, uint64_t>>>;

template <typename T, bool BigEndian>
void ConvertRow(const uint8_t* src, float* dst, size_t count, double slope, double intercept) {
    using Bits = BitsOf<sizeof(T)>;
    constexpr bool kSwap = (std::endian::native == std::endian::big) != BigEndian;
    for (size_t i = 0; i < count; ++i) {
        Bits bits;
        std::memcpy(&bits, src + i * sizeof(T), sizeof(T));
        if constexpr (kSwap) bits = ByteSwap(bits);
        const T value = std::bit_cast<T>(bits);
        dst[i] = static_cast<float>(static_cast<double>(value) * slope + intercept);
    }
}

template <bool BigEndian>
NiftiRowConverter ConverterFor(int16_t datatype) {
    switch (datatype) {
        case kNiftiUInt8:
            return ConvertRow<uint8_t, BigEndian>;
        case kNiftiInt8:
            return ConvertRow<int8_t, BigEndian>;
        case kNiftiUInt16:
            return ConvertRow<uint16_t, BigEndian>;
        case kNiftiInt16:
            return ConvertRow<int16_t, BigEndian>;
        case kNiftiUInt32:
            return ConvertRow<uint32_t, BigEndian>;
        case kNiftiInt32:
            return ConvertRow<int32_t, BigEndian>;
        case kNiftiFloat32:
            return ConvertRow<float, BigEndian>;
        case kNiftiFloat64:
            return ConvertRow<double, BigEndian>;
        default:
            return nullptr;
    }
}

}  // namespace

NiftiRowConverter NiftiConverterFor(int16_t datatype, bool big_endian) {
    return big_endian ? ConverterFor<true>(datatype) : ConverterFor<false>(datatype);
}

}  // namespace qv

// The encoder's row kernels for x86-64: SSE2 (every x86-64 processor) and
// AVX2 (chosen at run time). Per block, when every value is an integer and the
// format has the integer path, the block is worked in single precision, where
// v - intercept is exact up to 2^24 and beyond that saturates either way;
// otherwise each lane does StoredSample's double-precision steps: widen,
// subtract, divide, clamp, round halves to even by adding and taking away
// 1.5 x 2^52, truncate. Not-a-number values count as 0 in both.
#if defined(__x86_64__)

#include <immintrin.h>

#include <type_traits>

#include "convert/pixel_encode_plan.h"

namespace qv::convert {
namespace {

constexpr double kRoundShift = 6755399441055744.0;  // 1.5 x 2^52

}  // namespace

// ---- SSE2: eight values (two registers of four) per step ----

namespace {

struct Sse2Constants {
    __m128 intercept_f, low_f, high_f;
    __m128d intercept, slope, low, high, shift;
    __m128i bias;  // unsigned samples are packed with signed saturation after taking 32768 off
};

Sse2Constants Sse2ConstantsOf(const EncodePlan& plan) {
    return {_mm_set1_ps(static_cast<float>(plan.integer_intercept)),
            _mm_set1_ps(static_cast<float>(plan.low)),
            _mm_set1_ps(static_cast<float>(plan.high)),
            _mm_set1_pd(plan.intercept),
            _mm_set1_pd(plan.slope),
            _mm_set1_pd(plan.low),
            _mm_set1_pd(plan.high),
            _mm_set1_pd(kRoundShift),
            _mm_set1_epi32(plan.is_signed ? 0 : 32768)};
}

inline __m128i Sse2DoubleHalf(__m128d x, const Sse2Constants& k, bool unit_slope) {
    x = _mm_sub_pd(x, k.intercept);
    if (!unit_slope) x = _mm_div_pd(x, k.slope);
    x = _mm_max_pd(_mm_min_pd(x, k.high), k.low);
    x = _mm_sub_pd(_mm_add_pd(x, k.shift), k.shift);
    return _mm_cvttpd_epi32(x);  // two integers in the low half
}

inline __m128i Sse2Double(__m128 v, const Sse2Constants& k, bool unit_slope) {
    const __m128i low = Sse2DoubleHalf(_mm_cvtps_pd(v), k, unit_slope);
    const __m128i high = Sse2DoubleHalf(_mm_cvtps_pd(_mm_movehl_ps(v, v)), k, unit_slope);
    return _mm_unpacklo_epi64(low, high);
}

inline __m128i Sse2Integer(__m128 v, const Sse2Constants& k) {
    const __m128 x = _mm_min_ps(_mm_max_ps(_mm_sub_ps(v, k.intercept_f), k.low_f), k.high_f);
    return _mm_cvttps_epi32(x);
}

inline bool Sse2AllWhole(__m128 v0, __m128 v1) {
    const __m128 whole0 = _mm_cmpeq_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(v0)), v0);
    const __m128 whole1 = _mm_cmpeq_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(v1)), v1);
    return _mm_movemask_ps(_mm_and_ps(whole0, whole1)) == 0xF;
}

inline void Sse2Store(__m128i q0, __m128i q1, const Sse2Constants& k, bool is_signed, bool little,
                      uint8_t* out) {
    __m128i samples = _mm_packs_epi32(_mm_sub_epi32(q0, k.bias), _mm_sub_epi32(q1, k.bias));
    if (!is_signed) samples = _mm_xor_si128(samples, _mm_set1_epi16(static_cast<int16_t>(0x8000)));
    if (!little) samples = _mm_or_si128(_mm_slli_epi16(samples, 8), _mm_srli_epi16(samples, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), samples);
}

}  // namespace

void EncodeFloatsSse2(const float* values, size_t count, const EncodePlan& plan, uint8_t* out) {
    const Sse2Constants k = Sse2ConstantsOf(plan);
    const bool unit_slope = plan.slope == 1.0;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128 v0 = _mm_loadu_ps(values + i);
        __m128 v1 = _mm_loadu_ps(values + i + 4);
        v0 = _mm_and_ps(v0, _mm_cmpord_ps(v0, v0));  // NaN becomes 0
        v1 = _mm_and_ps(v1, _mm_cmpord_ps(v1, v1));
        __m128i q0, q1;
        if (plan.integer_path && Sse2AllWhole(v0, v1)) {
            q0 = Sse2Integer(v0, k);
            q1 = Sse2Integer(v1, k);
        } else {
            q0 = Sse2Double(v0, k, unit_slope);
            q1 = Sse2Double(v1, k, unit_slope);
        }
        Sse2Store(q0, q1, k, plan.is_signed, plan.little_endian, out + 2 * i);
    }
    EncodeRowReference(values + i, count - i, *plan.format, out + 2 * i);
}

// ---- AVX2: sixteen values (two registers of eight) per step ----

namespace {

struct Avx2Constants {
    __m256 intercept_f, low_f, high_f;
    __m256d intercept, slope, low, high, shift;
};

[[gnu::target("avx2")]] inline Avx2Constants Avx2ConstantsOf(const EncodePlan& plan) {
    return {_mm256_set1_ps(static_cast<float>(plan.integer_intercept)),
            _mm256_set1_ps(static_cast<float>(plan.low)),
            _mm256_set1_ps(static_cast<float>(plan.high)),
            _mm256_set1_pd(plan.intercept),
            _mm256_set1_pd(plan.slope),
            _mm256_set1_pd(plan.low),
            _mm256_set1_pd(plan.high),
            _mm256_set1_pd(kRoundShift)};
}

[[gnu::target("avx2")]] inline __m128i Avx2DoubleHalf(__m256d x, const Avx2Constants& k, bool unit_slope) {
    x = _mm256_sub_pd(x, k.intercept);
    if (!unit_slope) x = _mm256_div_pd(x, k.slope);
    x = _mm256_max_pd(_mm256_min_pd(x, k.high), k.low);
    x = _mm256_sub_pd(_mm256_add_pd(x, k.shift), k.shift);
    return _mm256_cvttpd_epi32(x);
}

[[gnu::target("avx2")]] inline __m256i Avx2Double(__m256 v, const Avx2Constants& k, bool unit_slope) {
    const __m128i low = Avx2DoubleHalf(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), k, unit_slope);
    const __m128i high = Avx2DoubleHalf(_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)), k, unit_slope);
    return _mm256_set_m128i(high, low);
}

[[gnu::target("avx2")]] inline __m256i Avx2Integer(__m256 v, const Avx2Constants& k) {
    const __m256 x = _mm256_min_ps(_mm256_max_ps(_mm256_sub_ps(v, k.intercept_f), k.low_f), k.high_f);
    return _mm256_cvttps_epi32(x);
}

[[gnu::target("avx2")]] inline bool Avx2AllWhole(__m256 v0, __m256 v1) {
    const __m256 whole0 = _mm256_cmp_ps(_mm256_cvtepi32_ps(_mm256_cvttps_epi32(v0)), v0, _CMP_EQ_OQ);
    const __m256 whole1 = _mm256_cmp_ps(_mm256_cvtepi32_ps(_mm256_cvttps_epi32(v1)), v1, _CMP_EQ_OQ);
    return _mm256_movemask_ps(_mm256_and_ps(whole0, whole1)) == 0xFF;
}

[[gnu::target("avx2")]] inline void Avx2Store(__m256i q0, __m256i q1, bool is_signed, bool little,
                                              uint8_t* out) {
    // The packs work within each 128-bit half; the permutation puts the
    // four groups of four back in order.
    __m256i samples = is_signed ? _mm256_packs_epi32(q0, q1) : _mm256_packus_epi32(q0, q1);
    samples = _mm256_permute4x64_epi64(samples, 0xD8);
    if (!little) samples = _mm256_or_si256(_mm256_slli_epi16(samples, 8), _mm256_srli_epi16(samples, 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), samples);
}

}  // namespace

[[gnu::target("avx2")]] void EncodeFloatsAvx2(const float* values, size_t count, const EncodePlan& plan,
                                              uint8_t* out) {
    const Avx2Constants k = Avx2ConstantsOf(plan);
    const bool unit_slope = plan.slope == 1.0;
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256 v0 = _mm256_loadu_ps(values + i);
        __m256 v1 = _mm256_loadu_ps(values + i + 8);
        v0 = _mm256_and_ps(v0, _mm256_cmp_ps(v0, v0, _CMP_ORD_Q));  // NaN becomes 0
        v1 = _mm256_and_ps(v1, _mm256_cmp_ps(v1, v1, _CMP_ORD_Q));
        __m256i q0, q1;
        if (plan.integer_path && Avx2AllWhole(v0, v1)) {
            q0 = Avx2Integer(v0, k);
            q1 = Avx2Integer(v1, k);
        } else {
            q0 = Avx2Double(v0, k, unit_slope);
            q1 = Avx2Double(v1, k, unit_slope);
        }
        Avx2Store(q0, q1, plan.is_signed, plan.little_endian, out + 2 * i);
    }
    EncodeRowReference(values + i, count - i, *plan.format, out + 2 * i);
}

namespace {

// The exact forms of raw + offset, clamped to the stored range, in saturating
// 16-bit arithmetic, by raw type, signedness and the offset's sign.
enum class Saturating {
    kNone,
    kSignedAdd,
    kFloorThenAdd,
    kAddThenFloor,
    kUnsignedAdd,
    kUnsignedSub,
    kCapAt32767
};

template <typename Raw>
Saturating SaturatingKind(int32_t offset, const EncodePlan& plan) {
    if constexpr (std::is_same_v<Raw, int16_t>) {
        if (offset < -32767 || offset > 32767) return Saturating::kNone;
        // raw + offset lies within [-65535, 65534]; a signed sample is that
        // sum saturated to 16 bits.
        if (plan.is_signed) return Saturating::kSignedAdd;
        // An unsigned one is the sum floored at 0: raw raised to -offset first
        // leaves a sum within [0, 65534]; a negative offset keeps the sum below 32767.
        return offset >= 0 ? Saturating::kFloorThenAdd : Saturating::kAddThenFloor;
    } else {
        if (offset < -65535 || offset > 65535) return Saturating::kNone;
        if (!plan.is_signed) return offset >= 0 ? Saturating::kUnsignedAdd : Saturating::kUnsignedSub;
        // A signed sample of a sum that cannot go below 0 is capped at 32767.
        return offset >= 0 ? Saturating::kCapAt32767 : Saturating::kNone;
    }
}

}  // namespace

// The whole template takes AVX2 (an attribute would not reach its instances).
#pragma GCC push_options
#pragma GCC target("avx2")
template <typename Raw>
size_t EncodeUnitSlopeAvx2(const Raw* raw, size_t count, int32_t offset, const EncodePlan& plan,
                           uint8_t* out) {
    const Saturating kind = SaturatingKind<Raw>(offset, plan);
    if (kind == Saturating::kNone) return 0;
    const __m256i add = _mm256_set1_epi16(static_cast<int16_t>(offset));
    const __m256i floor = _mm256_set1_epi16(static_cast<int16_t>(-offset));
    const __m256i magnitude = _mm256_set1_epi16(static_cast<int16_t>(offset < 0 ? -offset : offset));
    const __m256i zero = _mm256_setzero_si256(), cap = _mm256_set1_epi16(32767);
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raw + i));
        switch (kind) {
            case Saturating::kSignedAdd:
                x = _mm256_adds_epi16(x, add);
                break;
            case Saturating::kFloorThenAdd:
                x = _mm256_add_epi16(_mm256_max_epi16(x, floor), add);
                break;
            case Saturating::kAddThenFloor:
                x = _mm256_max_epi16(_mm256_adds_epi16(x, add), zero);
                break;
            case Saturating::kUnsignedAdd:
                x = _mm256_adds_epu16(x, magnitude);
                break;
            case Saturating::kUnsignedSub:
                x = _mm256_subs_epu16(x, magnitude);
                break;
            case Saturating::kCapAt32767:
                x = _mm256_min_epu16(_mm256_adds_epu16(x, magnitude), cap);
                break;
            case Saturating::kNone:
                break;
        }
        if (!plan.little_endian) x = _mm256_or_si256(_mm256_slli_epi16(x, 8), _mm256_srli_epi16(x, 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i), x);
    }
    return i;
}

template size_t EncodeUnitSlopeAvx2(const int16_t*, size_t, int32_t, const EncodePlan&, uint8_t*);
template size_t EncodeUnitSlopeAvx2(const uint16_t*, size_t, int32_t, const EncodePlan&, uint8_t*);
#pragma GCC pop_options

}  // namespace qv::convert

#endif  // __x86_64__

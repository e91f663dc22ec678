// The encoder's row kernels for x86-64: SSE2 (every x86-64 processor) and
// AVX2 (chosen at run time). Per block, when every value is an integer and the
// format has the integer path, the block is worked in single precision, where
// v - intercept is exact up to 2^24 and beyond that saturates either way;
// otherwise each lane does StoredSample's double-precision steps: widen,
// subtract, divide, clamp, round halves to even by adding and taking away
// 1.5 x 2^52, truncate. Not-a-number values count as 0 in both.
//
// Counting (what TallyValue defines, value by value), a block whose values all
// lie well within the stored range is counted in the row's registers: a lane is
// rounded when its sample's real value (sample x slope + intercept), rounded to
// float, is not the value, nor is the real value with the rescale's float
// fields; by their difference in double rounded to float. That difference is
// had in float arithmetic where the real values are floats; otherwise the
// float difference tells which lanes may matter (see Sse2CountRounding). With
// a unit slope and an integer intercept, a value not whole is rounded by its
// distance to the nearest integer. A block near or beyond an end of the range
// is counted lane by lane in double precision, and one with a value that is
// not a number or infinite by TallyValue itself.
#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "encode/pixel_encode_plan.h"

namespace qv::convert {
namespace {

constexpr double kRoundShift = 6755399441055744.0;  // 1.5 x 2^52

// The per-block steps are inlined into their row loops whatever their size:
// called, they would pass the row's registers through memory.
#define QV_KERNEL_INLINE [[gnu::always_inline]] inline

}  // namespace

// ---- SSE2: eight values (two registers of four) per step ----

namespace {

struct Sse2Constants {
    __m128 intercept_f, low_f, high_f;
    __m128d intercept, slope, low, high, shift;
    __m128d float_fields_intercept, float_fields_slope;  // see EncodePlan
    __m128 slack, fields_reach;                          // RowReachOf the row, set for each row
    __m128i bias;  // unsigned samples are packed with signed saturation after taking 32768 off
    __m128 sign_f;
    __m128 lowest_f, highest_f;  // the range's ends as values: low and high plus the integer intercept
    __m128 infinity;
    __m128 inner_low, inner_high;  // see EncodePlan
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
            _mm_set1_pd(plan.float_intercept),
            _mm_set1_pd(plan.float_slope),
            _mm_set1_ps(0),
            _mm_set1_ps(0),
            _mm_set1_epi32(plan.is_signed ? 0 : 32768),
            _mm_set1_ps(-0.0f),
            _mm_set1_ps(static_cast<float>(plan.low + plan.integer_intercept)),
            _mm_set1_ps(static_cast<float>(plan.high + plan.integer_intercept)),
            _mm_set1_ps(__builtin_inff()),
            _mm_set1_ps(plan.inner_low),
            _mm_set1_ps(plan.inner_high)};
}

// A row's counts while in registers: rounded values per lane, the largest rounding.
struct Sse2Tally {
    __m128i rounded = _mm_setzero_si128();
    __m128 largest = _mm_setzero_ps();
};

// What a double-precision half counts: nothing; only whether a lane left the
// stored range (values whose rounding is known otherwise); or also the rounding.
enum class Tallying { kNone, kRange, kRounding };

// One half of four values; real receives the real values of their samples.
template <Tallying kCounting>
QV_KERNEL_INLINE __m128i Sse2DoubleHalf(__m128d v, const Sse2Constants& k, bool unit_slope, __m128d& outside,
                                        __m128d& real) {
    __m128d x = _mm_sub_pd(v, k.intercept);
    if (!unit_slope) x = _mm_div_pd(x, k.slope);
    const __m128d clamped = _mm_max_pd(_mm_min_pd(x, k.high), k.low);
    const __m128d q = _mm_sub_pd(_mm_add_pd(clamped, k.shift), k.shift);
    if constexpr (kCounting != Tallying::kNone) outside = _mm_or_pd(outside, _mm_cmpneq_pd(x, clamped));
    if constexpr (kCounting == Tallying::kRounding)
        real = _mm_add_pd(unit_slope ? q : _mm_mul_pd(q, k.slope), k.intercept);
    return _mm_cvttpd_epi32(q);  // two integers in the low half
}

// Four values as their rounding is counted: their samples' real values as
// floats, and the lanes where those are not the values.
struct Sse2Rounding {
    __m128 real = _mm_setzero_ps(), inexact = _mm_setzero_ps();
};

// Four values; counting rounding, what Sse2Rounding holds.
template <Tallying kCounting>
QV_KERNEL_INLINE __m128i Sse2Double(__m128 v, const Sse2Constants& k, bool unit_slope, Sse2Rounding& rounding,
                                    __m128d& outside) {
    __m128d real_low = _mm_setzero_pd(), real_high = _mm_setzero_pd();
    const __m128i low = Sse2DoubleHalf<kCounting>(_mm_cvtps_pd(v), k, unit_slope, outside, real_low);
    const __m128i high =
        Sse2DoubleHalf<kCounting>(_mm_cvtps_pd(_mm_movehl_ps(v, v)), k, unit_slope, outside, real_high);
    if constexpr (kCounting == Tallying::kRounding) {
        rounding.real = _mm_movelh_ps(_mm_cvtpd_ps(real_low), _mm_cvtpd_ps(real_high));
        rounding.inexact = _mm_cmpneq_ps(rounding.real, v);
    }
    return _mm_unpacklo_epi64(low, high);
}

// The largest magnitude of a row's values, not-a-number values left out.
inline float Sse2LargestMagnitude(const float* values, size_t count, const Sse2Constants& k) {
    __m128 largest = _mm_setzero_ps();
    size_t i = 0;
    for (; i + 4 <= count; i += 4)  // the second operand is taken when the first is not a number
        largest = _mm_max_ps(_mm_andnot_ps(k.sign_f, _mm_loadu_ps(values + i)), largest);
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, largest);
    float result = std::max({lanes[0], lanes[1], lanes[2], lanes[3]});
    for (; i < count; ++i) {
        float value;
        std::memcpy(&value, values + i, sizeof value);
        if (std::fabs(value) > result) result = std::fabs(value);
    }
    return result;
}

// Four samples' real values with the rescale's float fields, as floats.
inline __m128 Sse2FieldsReading(__m128i samples, const Sse2Constants& k) {
    const auto reading = [&k](__m128i two) {
        const __m128d q = _mm_cvtepi32_pd(two);
        return _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(q, k.float_fields_slope), k.float_fields_intercept));
    };
    return _mm_movelh_ps(reading(samples), reading(_mm_unpackhi_epi64(samples, samples)));
}

// |real value - value| of four samples and their values, in double, as floats.
inline __m128 Sse2DoubleDifference(__m128i samples, __m128 v, const Sse2Constants& k, bool unit_slope) {
    const auto difference = [&k, unit_slope](__m128i two, __m128 values) {
        const __m128d q = _mm_cvtepi32_pd(two);
        const __m128d real = _mm_add_pd(unit_slope ? q : _mm_mul_pd(q, k.slope), k.intercept);
        return _mm_cvtpd_ps(_mm_sub_pd(real, _mm_cvtps_pd(values)));
    };
    const __m128 low = difference(samples, v);
    const __m128 high = difference(_mm_unpackhi_epi64(samples, samples), _mm_movehl_ps(v, v));
    return _mm_andnot_ps(k.sign_f, _mm_movelh_ps(low, high));
}

// Counts a block of eight values worked in double (two of four, with their
// samples). A value is rounded when neither its sample's real value nor that
// with the float fields, as float, is the value, by their difference in
// double, as float. That difference is had in float arithmetic when the real
// values are floats; otherwise the float one tells, within the row's slack,
// which lanes may raise their lane's largest rounding or be the fields'
// reading, and only a block with such a lane is worked out exactly.
QV_KERNEL_INLINE void Sse2CountRounding(__m128 v0, __m128i q0, Sse2Rounding r0, __m128 v1, __m128i q1,
                                        Sse2Rounding r1, const Sse2Constants& k, bool unit_slope,
                                        bool float_reals, bool fields_differ, Sse2Tally& tally) {
    __m128 d0 = _mm_andnot_ps(k.sign_f, _mm_sub_ps(r0.real, v0));
    __m128 d1 = _mm_andnot_ps(k.sign_f, _mm_sub_ps(r1.real, v1));
    if (!float_reals) {
        const __m128 passing = _mm_sub_ps(tally.largest, k.slack);
        __m128 near0 = _mm_cmpgt_ps(d0, passing), near1 = _mm_cmpgt_ps(d1, passing);
        if (fields_differ) {
            near0 = _mm_or_ps(near0, _mm_cmple_ps(d0, k.fields_reach));
            near1 = _mm_or_ps(near1, _mm_cmple_ps(d1, k.fields_reach));
        }
        const __m128 near = _mm_or_ps(_mm_and_ps(near0, r0.inexact), _mm_and_ps(near1, r1.inexact));
        if (_mm_movemask_ps(near) == 0) {
            tally.rounded = _mm_sub_epi32(tally.rounded, _mm_castps_si128(r0.inexact));
            tally.rounded = _mm_sub_epi32(tally.rounded, _mm_castps_si128(r1.inexact));
            return;
        }
        if (fields_differ) {
            r0.inexact = _mm_andnot_ps(_mm_cmpeq_ps(Sse2FieldsReading(q0, k), v0), r0.inexact);
            r1.inexact = _mm_andnot_ps(_mm_cmpeq_ps(Sse2FieldsReading(q1, k), v1), r1.inexact);
        }
        d0 = Sse2DoubleDifference(q0, v0, k, unit_slope);
        d1 = Sse2DoubleDifference(q1, v1, k, unit_slope);
    }
    tally.rounded = _mm_sub_epi32(tally.rounded, _mm_castps_si128(r0.inexact));
    tally.rounded = _mm_sub_epi32(tally.rounded, _mm_castps_si128(r1.inexact));
    tally.largest =
        _mm_max_ps(tally.largest, _mm_max_ps(_mm_and_ps(d0, r0.inexact), _mm_and_ps(d1, r1.inexact)));
}

// With a unit slope and an integer intercept, a value within the range is
// stored exactly when it is whole, and is otherwise off by its distance to the
// nearest integer, which float arithmetic gives exactly.
inline __m128 Sse2DistanceToWhole(__m128 v, const Sse2Constants& k) {
    return _mm_andnot_ps(k.sign_f, _mm_sub_ps(_mm_cvtepi32_ps(_mm_cvtps_epi32(v)), v));
}

inline __m128i Sse2Integer(__m128 v, const Sse2Constants& k, __m128& outside) {
    const __m128 x = _mm_sub_ps(v, k.intercept_f);
    const __m128 clamped = _mm_min_ps(_mm_max_ps(x, k.low_f), k.high_f);
    outside = _mm_or_ps(outside, _mm_cmpneq_ps(x, clamped));
    return _mm_cvttps_epi32(clamped);
}

// One bit per whole value of the eight.
inline int Sse2WholeBits(__m128 v0, __m128 v1) {
    const __m128 whole0 = _mm_cmpeq_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(v0)), v0);
    const __m128 whole1 = _mm_cmpeq_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(v1)), v1);
    return _mm_movemask_ps(whole0) | _mm_movemask_ps(whole1) << 4;
}

inline void Sse2Store(__m128i q0, __m128i q1, const Sse2Constants& k, bool is_signed, bool little,
                      uint8_t* out) {
    __m128i samples = _mm_packs_epi32(_mm_sub_epi32(q0, k.bias), _mm_sub_epi32(q1, k.bias));
    if (!is_signed) samples = _mm_xor_si128(samples, _mm_set1_epi16(static_cast<int16_t>(0x8000)));
    if (!little) samples = _mm_or_si128(_mm_slli_epi16(samples, 8), _mm_srli_epi16(samples, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), samples);
}

inline void Sse2Fold(const Sse2Tally& tally, EncodeCounts& counts) {
    alignas(16) uint32_t rounded[4];
    alignas(16) float largest[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(rounded), tally.rounded);
    _mm_store_ps(largest, tally.largest);
    for (int lane = 0; lane < 4; ++lane) {
        counts.rounded += rounded[lane];
        counts.largest_rounding = std::max(counts.largest_rounding, double{largest[lane]});
    }
}

// A block with a value beyond the stored range, counted lane by lane in
// double precision as TallyValue counts: the clipped ones by the side they
// left on, the others exact or rounded. One with a value that is not a number
// or infinite is left to TallyValue itself.
inline void Sse2CountBlockWithClipped(const float* values, const Sse2Constants& k, bool unit_slope,
                                      bool fields_differ, const SampleFormat& format, EncodeCounts& counts) {
    const __m128 infinity = _mm_set1_ps(__builtin_inff());
    __m128 v[2] = {_mm_loadu_ps(values), _mm_loadu_ps(values + 4)};
    const __m128 special = _mm_or_ps(_mm_or_ps(_mm_cmpunord_ps(v[0], v[0]), _mm_cmpunord_ps(v[1], v[1])),
                                     _mm_or_ps(_mm_cmpeq_ps(_mm_andnot_ps(k.sign_f, v[0]), infinity),
                                               _mm_cmpeq_ps(_mm_andnot_ps(k.sign_f, v[1]), infinity)));
    if (_mm_movemask_ps(special) != 0) return TallyValues(values, 8, format, counts);
    __m128d largest = _mm_setzero_pd();
    for (const __m128 four : v) {
        for (const __m128d vd : {_mm_cvtps_pd(four), _mm_cvtps_pd(_mm_movehl_ps(four, four))}) {
            __m128d x = _mm_sub_pd(vd, k.intercept);
            if (!unit_slope) x = _mm_div_pd(x, k.slope);
            const __m128d below = _mm_cmplt_pd(x, k.low), above = _mm_cmpgt_pd(x, k.high);
            const __m128d q =
                _mm_sub_pd(_mm_add_pd(_mm_max_pd(_mm_min_pd(x, k.high), k.low), k.shift), k.shift);
            const __m128d real = _mm_add_pd(unit_slope ? q : _mm_mul_pd(q, k.slope), k.intercept);
            __m128d inexact = _mm_cmpneq_pd(_mm_cvtps_pd(_mm_cvtpd_ps(real)), vd);
            if (fields_differ) {
                const __m128d fields =
                    _mm_add_pd(_mm_mul_pd(q, k.float_fields_slope), k.float_fields_intercept);
                inexact = _mm_andnot_pd(_mm_cmpeq_pd(_mm_cvtps_pd(_mm_cvtpd_ps(fields)), vd), inexact);
            }
            const __m128d exact = _mm_andnot_pd(inexact, _mm_castsi128_pd(_mm_set1_epi32(-1)));
            // A value beyond the range but exact (its real value rounds to it) counts as exact.
            const int below_bits = _mm_movemask_pd(_mm_andnot_pd(exact, below));
            const int above_bits = _mm_movemask_pd(_mm_andnot_pd(exact, above));
            inexact = _mm_andnot_pd(_mm_or_pd(below, above), inexact);
            counts.below += static_cast<uint64_t>(__builtin_popcount(below_bits));
            counts.above += static_cast<uint64_t>(__builtin_popcount(above_bits));
            counts.rounded += static_cast<uint64_t>(__builtin_popcount(_mm_movemask_pd(inexact)));
            const __m128 error = _mm_andnot_ps(k.sign_f, _mm_cvtpd_ps(_mm_sub_pd(real, vd)));
            largest = _mm_max_pd(largest, _mm_and_pd(_mm_cvtps_pd(error), inexact));
        }
    }
    alignas(16) double lanes[2];
    _mm_store_pd(lanes, largest);
    counts.largest_rounding = std::max({counts.largest_rounding, lanes[0], lanes[1]});
}

// The counts of a row of a whole-value format, kept in registers.
struct WholeRowCounts {
    uint64_t fractions = 0, below = 0, above = 0;
};

// Whole-value formats (the integer path) count against the range's ends as
// values, low and high plus the integer intercept, exact floats: a value below
// the low end is clipped (and never exact), and so is one above the high end;
// one within is exact when whole and otherwise rounded by its distance to the
// nearest integer. A value a float's step from an end at 0 would be taken into
// the range by the double subtraction: plans with such an end (whole_limits
// false) are counted in double precision instead.
inline int Sse2BeyondEnds(__m128 v0, __m128 v1, const Sse2Constants& k) {
    const __m128 below = _mm_or_ps(_mm_cmplt_ps(v0, k.lowest_f), _mm_cmplt_ps(v1, k.lowest_f));
    const __m128 above = _mm_or_ps(_mm_cmpgt_ps(v0, k.highest_f), _mm_cmpgt_ps(v1, k.highest_f));
    return _mm_movemask_ps(_mm_or_ps(below, above));
}

// Counts a block of eight that holds values beyond the ends; false when one is
// infinite (left to TallyValue, which counts it apart).
inline bool Sse2CountWholeWithClipped(__m128 v0, __m128 v1, int whole, const Sse2Constants& k, bool measure,
                                      WholeRowCounts& row, __m128& row_distance) {
    const __m128 infinite = _mm_or_ps(_mm_cmpeq_ps(_mm_andnot_ps(k.sign_f, v0), k.infinity),
                                      _mm_cmpeq_ps(_mm_andnot_ps(k.sign_f, v1), k.infinity));
    if (_mm_movemask_ps(infinite) != 0) return false;
    const __m128 below0 = _mm_cmplt_ps(v0, k.lowest_f), below1 = _mm_cmplt_ps(v1, k.lowest_f);
    const __m128 above0 = _mm_cmpgt_ps(v0, k.highest_f), above1 = _mm_cmpgt_ps(v1, k.highest_f);
    const int below = _mm_movemask_ps(below0) | _mm_movemask_ps(below1) << 4;
    const int above = _mm_movemask_ps(above0) | _mm_movemask_ps(above1) << 4;
    row.below += static_cast<uint64_t>(__builtin_popcount(below));
    row.above += static_cast<uint64_t>(__builtin_popcount(above));
    const int fractions = ~whole & ~(below | above) & 0xFF;
    row.fractions += static_cast<uint64_t>(__builtin_popcount(fractions));
    if (measure && fractions != 0) {
        const __m128 beyond0 = _mm_or_ps(below0, above0), beyond1 = _mm_or_ps(below1, above1);
        row_distance = _mm_max_ps(row_distance, _mm_andnot_ps(beyond0, Sse2DistanceToWhole(v0, k)));
        row_distance = _mm_max_ps(row_distance, _mm_andnot_ps(beyond1, Sse2DistanceToWhole(v1, k)));
    }
    return true;
}

template <bool kCount, bool kWhole>
void EncodeFloatsSse2Rows(const float* values, size_t count, const EncodePlan& plan, uint8_t* out,
                          EncodeCounts* counts) {
    constexpr Tallying kDoubleCounting = kCount && !kWhole ? Tallying::kRounding : Tallying::kNone;
    Sse2Constants k = Sse2ConstantsOf(plan);
    const bool unit_slope = kWhole || plan.slope == 1.0;
    const bool float_reals = plan.reals_are_floats;
    const bool fields_differ = plan.float_rescale_differs;
    if (kDoubleCounting == Tallying::kRounding && !float_reals) {
        const RowReach reach = RowReachOf(plan, Sse2LargestMagnitude(values, count, k));
        k.slack = _mm_set1_ps(reach.slack);
        k.fields_reach = _mm_set1_ps(reach.fields);
    }
    // Whole-value rounding is at most half a step: once that is reached, the rest need not be measured.
    const bool measure = kCount && kWhole && counts->largest_rounding < 0.5;
    Sse2Tally row;
    // Lanes start from the largest rounding so far, which only values beyond it can change.
    if (kCount) row.largest = _mm_set1_ps(static_cast<float>(counts->largest_rounding));
    __m128 row_distance = _mm_setzero_ps();
    WholeRowCounts whole_row;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128 v0 = _mm_loadu_ps(values + i);
        __m128 v1 = _mm_loadu_ps(values + i + 4);
        const int whole = kWhole ? Sse2WholeBits(v0, v1) : 0;  // not a number is not whole
        const __m128 ordered0 = _mm_cmpord_ps(v0, v0), ordered1 = _mm_cmpord_ps(v1, v1);
        v0 = _mm_and_ps(v0, ordered0);  // NaN becomes 0
        v1 = _mm_and_ps(v1, ordered1);
        const bool no_nan =
            !kCount || whole == 0xFF || _mm_movemask_ps(_mm_and_ps(ordered0, ordered1)) == 0xF;
        __m128i q0, q1;
        __m128d beyond = _mm_setzero_pd();
        __m128 integer_beyond = _mm_setzero_ps();
        // Any format: a block with a value near or beyond the range's ends, or
        // not a number, is counted apart; the others in the row's registers.
        bool near_ends = false;
        if constexpr (kCount && !kWhole) {
            const __m128 inside0 = _mm_and_ps(_mm_cmpge_ps(v0, k.inner_low), _mm_cmple_ps(v0, k.inner_high));
            const __m128 inside1 = _mm_and_ps(_mm_cmpge_ps(v1, k.inner_low), _mm_cmple_ps(v1, k.inner_high));
            near_ends = !no_nan || _mm_movemask_ps(_mm_and_ps(inside0, inside1)) != 0xF;
        }
        if (kWhole && whole == 0xFF) {
            q0 = Sse2Integer(v0, k, integer_beyond);
            q1 = Sse2Integer(v1, k, integer_beyond);
        } else if (kDoubleCounting == Tallying::kRounding && !near_ends) {
            Sse2Rounding r0, r1;
            q0 = Sse2Double<kDoubleCounting>(v0, k, unit_slope, r0, beyond);
            q1 = Sse2Double<kDoubleCounting>(v1, k, unit_slope, r1, beyond);
            Sse2CountRounding(v0, q0, r0, v1, q1, r1, k, unit_slope, float_reals, fields_differ, row);
        } else {
            Sse2Rounding unused;
            q0 = Sse2Double<Tallying::kNone>(v0, k, unit_slope, unused, beyond);
            q1 = Sse2Double<Tallying::kNone>(v1, k, unit_slope, unused, beyond);
        }
        if constexpr (kCount && kWhole) {
            if (!no_nan) {
                TallyValues(values + i, 8, *plan.format, *counts);
            } else if (whole == 0xFF ? _mm_movemask_ps(integer_beyond) != 0
                                     : Sse2BeyondEnds(v0, v1, k) != 0) {
                if (!Sse2CountWholeWithClipped(v0, v1, whole, k, measure, whole_row, row_distance))
                    TallyValues(values + i, 8, *plan.format, *counts);
            } else if (whole != 0xFF) {
                whole_row.fractions += static_cast<uint64_t>(__builtin_popcount(~whole & 0xFF));
                if (measure)
                    row_distance = _mm_max_ps(
                        row_distance, _mm_max_ps(Sse2DistanceToWhole(v0, k), Sse2DistanceToWhole(v1, k)));
            }
        }
        if constexpr (kCount && !kWhole) {
            if (near_ends)
                Sse2CountBlockWithClipped(values + i, k, unit_slope, fields_differ, *plan.format, *counts);
        }
        Sse2Store(q0, q1, k, plan.is_signed, plan.little_endian, out + 2 * i);
    }
    EncodeRowReference(values + i, count - i, *plan.format, out + 2 * i, counts);
    if constexpr (kCount) {
        Sse2Fold(row, *counts);
        alignas(16) float distance[4];
        _mm_store_ps(distance, row_distance);
        counts->rounded += whole_row.fractions;
        counts->below += whole_row.below;
        counts->above += whole_row.above;
        for (const float d : distance)
            counts->largest_rounding = std::max(counts->largest_rounding, double{d});
    }
}

}  // namespace

void EncodeFloatsSse2(const float* values, size_t count, const EncodePlan& plan, uint8_t* out,
                      EncodeCounts* counts) {
    if (plan.integer_path) {
        if (!counts) return EncodeFloatsSse2Rows<false, true>(values, count, plan, out, nullptr);
        if (plan.whole_limits) return EncodeFloatsSse2Rows<true, true>(values, count, plan, out, counts);
    }
    if (counts) return EncodeFloatsSse2Rows<true, false>(values, count, plan, out, counts);
    EncodeFloatsSse2Rows<false, false>(values, count, plan, out, nullptr);
}

// ---- AVX2: sixteen values (two registers of eight) per step ----

namespace {

struct Avx2Constants {
    __m256 intercept_f, low_f, high_f;
    __m256d intercept, slope, low, high, shift;
    __m256d float_fields_intercept, float_fields_slope;  // see EncodePlan
    __m256 slack, fields_reach;                          // RowReachOf the row, set for each row
    __m256 sign_f;
    __m256 lowest_f, highest_f;  // the range's ends as values: low and high plus the integer intercept
    __m256 infinity;
    __m256 inner_low, inner_high;  // see EncodePlan
};

[[gnu::target("avx2")]] inline Avx2Constants Avx2ConstantsOf(const EncodePlan& plan) {
    return {_mm256_set1_ps(static_cast<float>(plan.integer_intercept)),
            _mm256_set1_ps(static_cast<float>(plan.low)),
            _mm256_set1_ps(static_cast<float>(plan.high)),
            _mm256_set1_pd(plan.intercept),
            _mm256_set1_pd(plan.slope),
            _mm256_set1_pd(plan.low),
            _mm256_set1_pd(plan.high),
            _mm256_set1_pd(kRoundShift),
            _mm256_set1_pd(plan.float_intercept),
            _mm256_set1_pd(plan.float_slope),
            _mm256_set1_ps(0),
            _mm256_set1_ps(0),
            _mm256_set1_ps(-0.0f),
            _mm256_set1_ps(static_cast<float>(plan.low + plan.integer_intercept)),
            _mm256_set1_ps(static_cast<float>(plan.high + plan.integer_intercept)),
            _mm256_set1_ps(__builtin_inff()),
            _mm256_set1_ps(plan.inner_low),
            _mm256_set1_ps(plan.inner_high)};
}

// A row's counts while in registers: rounded values per lane, the largest rounding.
struct Avx2Tally {
    __m256i rounded;
    __m256 largest;
};

// See Sse2DoubleHalf.
template <Tallying kCounting>
[[gnu::target("avx2")]] QV_KERNEL_INLINE __m128i Avx2DoubleHalf(__m256d v, const Avx2Constants& k,
                                                                bool unit_slope, __m256d& outside,
                                                                __m256d& real) {
    __m256d x = _mm256_sub_pd(v, k.intercept);
    if (!unit_slope) x = _mm256_div_pd(x, k.slope);
    const __m256d clamped = _mm256_max_pd(_mm256_min_pd(x, k.high), k.low);
    const __m256d q = _mm256_sub_pd(_mm256_add_pd(clamped, k.shift), k.shift);
    if constexpr (kCounting != Tallying::kNone)
        outside = _mm256_or_pd(outside, _mm256_cmp_pd(x, clamped, _CMP_NEQ_UQ));
    if constexpr (kCounting == Tallying::kRounding)
        real = _mm256_add_pd(unit_slope ? q : _mm256_mul_pd(q, k.slope), k.intercept);
    return _mm256_cvttpd_epi32(q);
}

// See Sse2Rounding.
struct Avx2Rounding {
    __m256 real, inexact;
};

// See Sse2Double.
template <Tallying kCounting>
[[gnu::target("avx2")]] QV_KERNEL_INLINE __m256i Avx2Double(__m256 v, const Avx2Constants& k, bool unit_slope,
                                                            Avx2Rounding& rounding, __m256d& outside) {
    __m256d real_low = _mm256_setzero_pd(), real_high = _mm256_setzero_pd();
    const __m128i low = Avx2DoubleHalf<kCounting>(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), k, unit_slope,
                                                  outside, real_low);
    const __m128i high = Avx2DoubleHalf<kCounting>(_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)), k,
                                                   unit_slope, outside, real_high);
    if constexpr (kCounting == Tallying::kRounding) {
        rounding.real = _mm256_set_m128(_mm256_cvtpd_ps(real_high), _mm256_cvtpd_ps(real_low));
        rounding.inexact = _mm256_cmp_ps(rounding.real, v, _CMP_NEQ_UQ);
    }
    return _mm256_set_m128i(high, low);
}

// See Sse2LargestMagnitude.
[[gnu::target("avx2")]] inline float Avx2LargestMagnitude(const float* values, size_t count,
                                                          const Avx2Constants& k) {
    __m256 largest = _mm256_setzero_ps();
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
        largest = _mm256_max_ps(_mm256_andnot_ps(k.sign_f, _mm256_loadu_ps(values + i)), largest);
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, largest);
    float result = *std::max_element(lanes, lanes + 8);
    for (; i < count; ++i) {
        float value;
        std::memcpy(&value, values + i, sizeof value);
        if (std::fabs(value) > result) result = std::fabs(value);
    }
    return result;
}

// See Sse2FieldsReading.
[[gnu::target("avx2")]] inline __m128 Avx2FieldsHalf(__m128i samples, const Avx2Constants& k) {
    const __m256d q = _mm256_cvtepi32_pd(samples);
    return _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(q, k.float_fields_slope), k.float_fields_intercept));
}
[[gnu::target("avx2")]] inline __m256 Avx2FieldsReading(__m256i samples, const Avx2Constants& k) {
    return _mm256_set_m128(Avx2FieldsHalf(_mm256_extracti128_si256(samples, 1), k),
                           Avx2FieldsHalf(_mm256_castsi256_si128(samples), k));
}

// See Sse2DoubleDifference.
[[gnu::target("avx2")]] inline __m128 Avx2DifferenceHalf(__m128i samples, __m128 values,
                                                         const Avx2Constants& k, bool unit_slope) {
    const __m256d q = _mm256_cvtepi32_pd(samples);
    const __m256d real = _mm256_add_pd(unit_slope ? q : _mm256_mul_pd(q, k.slope), k.intercept);
    return _mm256_cvtpd_ps(_mm256_sub_pd(real, _mm256_cvtps_pd(values)));
}
[[gnu::target("avx2")]] inline __m256 Avx2DoubleDifference(__m256i samples, __m256 v, const Avx2Constants& k,
                                                           bool unit_slope) {
    const __m128 low =
        Avx2DifferenceHalf(_mm256_castsi256_si128(samples), _mm256_castps256_ps128(v), k, unit_slope);
    const __m128 high =
        Avx2DifferenceHalf(_mm256_extracti128_si256(samples, 1), _mm256_extractf128_ps(v, 1), k, unit_slope);
    return _mm256_andnot_ps(k.sign_f, _mm256_set_m128(high, low));
}

// See Sse2CountRounding.
[[gnu::target("avx2")]] QV_KERNEL_INLINE void Avx2CountRounding(__m256 v0, __m256i q0, Avx2Rounding r0,
                                                                __m256 v1, __m256i q1, Avx2Rounding r1,
                                                                const Avx2Constants& k, bool unit_slope,
                                                                bool float_reals, bool fields_differ,
                                                                Avx2Tally& tally) {
    __m256 d0 = _mm256_andnot_ps(k.sign_f, _mm256_sub_ps(r0.real, v0));
    __m256 d1 = _mm256_andnot_ps(k.sign_f, _mm256_sub_ps(r1.real, v1));
    if (!float_reals) {
        const __m256 passing = _mm256_sub_ps(tally.largest, k.slack);
        __m256 near0 = _mm256_cmp_ps(d0, passing, _CMP_GT_OQ), near1 = _mm256_cmp_ps(d1, passing, _CMP_GT_OQ);
        if (fields_differ) {
            near0 = _mm256_or_ps(near0, _mm256_cmp_ps(d0, k.fields_reach, _CMP_LE_OQ));
            near1 = _mm256_or_ps(near1, _mm256_cmp_ps(d1, k.fields_reach, _CMP_LE_OQ));
        }
        const __m256 near = _mm256_or_ps(_mm256_and_ps(near0, r0.inexact), _mm256_and_ps(near1, r1.inexact));
        if (_mm256_testz_ps(near, near)) {
            tally.rounded = _mm256_sub_epi32(tally.rounded, _mm256_castps_si256(r0.inexact));
            tally.rounded = _mm256_sub_epi32(tally.rounded, _mm256_castps_si256(r1.inexact));
            return;
        }
        if (fields_differ) {
            r0.inexact =
                _mm256_andnot_ps(_mm256_cmp_ps(Avx2FieldsReading(q0, k), v0, _CMP_EQ_OQ), r0.inexact);
            r1.inexact =
                _mm256_andnot_ps(_mm256_cmp_ps(Avx2FieldsReading(q1, k), v1, _CMP_EQ_OQ), r1.inexact);
        }
        d0 = Avx2DoubleDifference(q0, v0, k, unit_slope);
        d1 = Avx2DoubleDifference(q1, v1, k, unit_slope);
    }
    tally.rounded = _mm256_sub_epi32(tally.rounded, _mm256_castps_si256(r0.inexact));
    tally.rounded = _mm256_sub_epi32(tally.rounded, _mm256_castps_si256(r1.inexact));
    tally.largest = _mm256_max_ps(
        tally.largest, _mm256_max_ps(_mm256_and_ps(d0, r0.inexact), _mm256_and_ps(d1, r1.inexact)));
}

// See Sse2DistanceToWhole.
[[gnu::target("avx2")]] inline __m256 Avx2DistanceToWhole(__m256 v, const Avx2Constants& k) {
    return _mm256_andnot_ps(k.sign_f, _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_cvtps_epi32(v)), v));
}

[[gnu::target("avx2")]] inline __m256i Avx2Integer(__m256 v, const Avx2Constants& k, __m256& outside) {
    const __m256 x = _mm256_sub_ps(v, k.intercept_f);
    const __m256 clamped = _mm256_min_ps(_mm256_max_ps(x, k.low_f), k.high_f);
    outside = _mm256_or_ps(outside, _mm256_cmp_ps(x, clamped, _CMP_NEQ_UQ));
    return _mm256_cvttps_epi32(clamped);
}

// One bit per whole value of the sixteen.
[[gnu::target("avx2")]] inline int Avx2WholeBits(__m256 v0, __m256 v1) {
    const __m256 whole0 = _mm256_cmp_ps(_mm256_cvtepi32_ps(_mm256_cvttps_epi32(v0)), v0, _CMP_EQ_OQ);
    const __m256 whole1 = _mm256_cmp_ps(_mm256_cvtepi32_ps(_mm256_cvttps_epi32(v1)), v1, _CMP_EQ_OQ);
    return _mm256_movemask_ps(whole0) | _mm256_movemask_ps(whole1) << 8;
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

[[gnu::target("avx2")]] inline void Avx2Fold(const Avx2Tally& tally, EncodeCounts& counts) {
    alignas(32) uint32_t rounded[8];
    alignas(32) float largest[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(rounded), tally.rounded);
    _mm256_store_ps(largest, tally.largest);
    for (int lane = 0; lane < 8; ++lane) {
        counts.rounded += rounded[lane];
        counts.largest_rounding = std::max(counts.largest_rounding, double{largest[lane]});
    }
}

// See Sse2CountBlockWithClipped.
[[gnu::target("avx2")]] inline void Avx2CountBlockWithClipped(const float* values, const Avx2Constants& k,
                                                              bool unit_slope, bool fields_differ,
                                                              const SampleFormat& format,
                                                              EncodeCounts& counts) {
    const __m256 infinity = _mm256_set1_ps(__builtin_inff());
    __m256 v[2] = {_mm256_loadu_ps(values), _mm256_loadu_ps(values + 8)};
    const __m256 special = _mm256_or_ps(
        _mm256_or_ps(_mm256_cmp_ps(v[0], v[0], _CMP_UNORD_Q), _mm256_cmp_ps(v[1], v[1], _CMP_UNORD_Q)),
        _mm256_or_ps(_mm256_cmp_ps(_mm256_andnot_ps(k.sign_f, v[0]), infinity, _CMP_EQ_OQ),
                     _mm256_cmp_ps(_mm256_andnot_ps(k.sign_f, v[1]), infinity, _CMP_EQ_OQ)));
    if (!_mm256_testz_ps(special, special)) return TallyValues(values, 16, format, counts);
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi32(-1));
    __m256d largest = _mm256_setzero_pd();
    for (const __m256 eight : v) {
        for (const __m256d vd : {_mm256_cvtps_pd(_mm256_castps256_ps128(eight)),
                                 _mm256_cvtps_pd(_mm256_extractf128_ps(eight, 1))}) {
            __m256d x = _mm256_sub_pd(vd, k.intercept);
            if (!unit_slope) x = _mm256_div_pd(x, k.slope);
            const __m256d below = _mm256_cmp_pd(x, k.low, _CMP_LT_OQ),
                          above = _mm256_cmp_pd(x, k.high, _CMP_GT_OQ);
            const __m256d q = _mm256_sub_pd(
                _mm256_add_pd(_mm256_max_pd(_mm256_min_pd(x, k.high), k.low), k.shift), k.shift);
            const __m256d real = _mm256_add_pd(unit_slope ? q : _mm256_mul_pd(q, k.slope), k.intercept);
            __m256d inexact = _mm256_cmp_pd(_mm256_cvtps_pd(_mm256_cvtpd_ps(real)), vd, _CMP_NEQ_UQ);
            if (fields_differ) {
                const __m256d fields =
                    _mm256_add_pd(_mm256_mul_pd(q, k.float_fields_slope), k.float_fields_intercept);
                const __m256d fields_exact =
                    _mm256_cmp_pd(_mm256_cvtps_pd(_mm256_cvtpd_ps(fields)), vd, _CMP_EQ_OQ);
                inexact = _mm256_andnot_pd(fields_exact, inexact);
            }
            const __m256d exact = _mm256_andnot_pd(inexact, all);
            // A value beyond the range but exact (its real value rounds to it) counts as exact.
            const int below_bits = _mm256_movemask_pd(_mm256_andnot_pd(exact, below));
            const int above_bits = _mm256_movemask_pd(_mm256_andnot_pd(exact, above));
            inexact = _mm256_andnot_pd(_mm256_or_pd(below, above), inexact);
            counts.below += static_cast<uint64_t>(__builtin_popcount(below_bits));
            counts.above += static_cast<uint64_t>(__builtin_popcount(above_bits));
            counts.rounded += static_cast<uint64_t>(__builtin_popcount(_mm256_movemask_pd(inexact)));
            const __m128 error =
                _mm_andnot_ps(_mm256_castps256_ps128(k.sign_f), _mm256_cvtpd_ps(_mm256_sub_pd(real, vd)));
            largest = _mm256_max_pd(largest, _mm256_and_pd(_mm256_cvtps_pd(error), inexact));
        }
    }
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, largest);
    counts.largest_rounding = std::max({counts.largest_rounding, lanes[0], lanes[1], lanes[2], lanes[3]});
}

// See Sse2BeyondEnds.
[[gnu::target("avx2")]] inline bool Avx2BeyondEnds(__m256 v0, __m256 v1, const Avx2Constants& k) {
    const __m256 below =
        _mm256_or_ps(_mm256_cmp_ps(v0, k.lowest_f, _CMP_LT_OQ), _mm256_cmp_ps(v1, k.lowest_f, _CMP_LT_OQ));
    const __m256 above =
        _mm256_or_ps(_mm256_cmp_ps(v0, k.highest_f, _CMP_GT_OQ), _mm256_cmp_ps(v1, k.highest_f, _CMP_GT_OQ));
    const __m256 beyond = _mm256_or_ps(below, above);
    return !_mm256_testz_ps(beyond, beyond);
}

// See Sse2CountWholeWithClipped.
[[gnu::target("avx2")]] inline bool Avx2CountWholeWithClipped(__m256 v0, __m256 v1, int whole,
                                                              const Avx2Constants& k, bool measure,
                                                              WholeRowCounts& row, __m256& row_distance) {
    const __m256 infinite =
        _mm256_or_ps(_mm256_cmp_ps(_mm256_andnot_ps(k.sign_f, v0), k.infinity, _CMP_EQ_OQ),
                     _mm256_cmp_ps(_mm256_andnot_ps(k.sign_f, v1), k.infinity, _CMP_EQ_OQ));
    if (!_mm256_testz_ps(infinite, infinite)) return false;
    const __m256 below0 = _mm256_cmp_ps(v0, k.lowest_f, _CMP_LT_OQ),
                 below1 = _mm256_cmp_ps(v1, k.lowest_f, _CMP_LT_OQ);
    const __m256 above0 = _mm256_cmp_ps(v0, k.highest_f, _CMP_GT_OQ),
                 above1 = _mm256_cmp_ps(v1, k.highest_f, _CMP_GT_OQ);
    const int below = _mm256_movemask_ps(below0) | _mm256_movemask_ps(below1) << 8;
    const int above = _mm256_movemask_ps(above0) | _mm256_movemask_ps(above1) << 8;
    row.below += static_cast<uint64_t>(__builtin_popcount(below));
    row.above += static_cast<uint64_t>(__builtin_popcount(above));
    const int fractions = ~whole & ~(below | above) & 0xFFFF;
    row.fractions += static_cast<uint64_t>(__builtin_popcount(fractions));
    if (measure && fractions != 0) {
        const __m256 beyond0 = _mm256_or_ps(below0, above0), beyond1 = _mm256_or_ps(below1, above1);
        row_distance = _mm256_max_ps(row_distance, _mm256_andnot_ps(beyond0, Avx2DistanceToWhole(v0, k)));
        row_distance = _mm256_max_ps(row_distance, _mm256_andnot_ps(beyond1, Avx2DistanceToWhole(v1, k)));
    }
    return true;
}

template <bool kCount, bool kWhole>
[[gnu::target("avx2")]] void EncodeFloatsAvx2Rows(const float* values, size_t count, const EncodePlan& plan,
                                                  uint8_t* out, EncodeCounts* counts) {
    constexpr Tallying kDoubleCounting = kCount && !kWhole ? Tallying::kRounding : Tallying::kNone;
    Avx2Constants k = Avx2ConstantsOf(plan);
    const bool unit_slope = kWhole || plan.slope == 1.0;
    const bool float_reals = plan.reals_are_floats;
    const bool fields_differ = plan.float_rescale_differs;
    if (kDoubleCounting == Tallying::kRounding && !float_reals) {
        const RowReach reach = RowReachOf(plan, Avx2LargestMagnitude(values, count, k));
        k.slack = _mm256_set1_ps(reach.slack);
        k.fields_reach = _mm256_set1_ps(reach.fields);
    }
    // Whole-value rounding is at most half a step: once that is reached, the rest need not be measured.
    const bool measure = kCount && kWhole && counts->largest_rounding < 0.5;
    // See EncodeFloatsSse2Rows.
    Avx2Tally row{_mm256_setzero_si256(),
                  _mm256_set1_ps(kCount ? static_cast<float>(counts->largest_rounding) : 0.0f)};
    __m256 row_distance = _mm256_setzero_ps();
    WholeRowCounts whole_row;
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256 v0 = _mm256_loadu_ps(values + i);
        __m256 v1 = _mm256_loadu_ps(values + i + 8);
        const int whole = kWhole ? Avx2WholeBits(v0, v1) : 0;  // not a number is not whole
        const __m256 ordered0 = _mm256_cmp_ps(v0, v0, _CMP_ORD_Q),
                     ordered1 = _mm256_cmp_ps(v1, v1, _CMP_ORD_Q);
        v0 = _mm256_and_ps(v0, ordered0);  // NaN becomes 0
        v1 = _mm256_and_ps(v1, ordered1);
        const bool no_nan =
            !kCount || whole == 0xFFFF || _mm256_movemask_ps(_mm256_and_ps(ordered0, ordered1)) == 0xFF;
        __m256i q0, q1;
        __m256d beyond = _mm256_setzero_pd();
        __m256 integer_beyond = _mm256_setzero_ps();
        // See EncodeFloatsSse2Rows.
        bool near_ends = false;
        if constexpr (kCount && !kWhole) {
            const __m256 inside0 = _mm256_and_ps(_mm256_cmp_ps(v0, k.inner_low, _CMP_GE_OQ),
                                                 _mm256_cmp_ps(v0, k.inner_high, _CMP_LE_OQ));
            const __m256 inside1 = _mm256_and_ps(_mm256_cmp_ps(v1, k.inner_low, _CMP_GE_OQ),
                                                 _mm256_cmp_ps(v1, k.inner_high, _CMP_LE_OQ));
            near_ends = !no_nan || _mm256_movemask_ps(_mm256_and_ps(inside0, inside1)) != 0xFF;
        }
        if (kWhole && whole == 0xFFFF) {
            q0 = Avx2Integer(v0, k, integer_beyond);
            q1 = Avx2Integer(v1, k, integer_beyond);
        } else if (kDoubleCounting == Tallying::kRounding && !near_ends) {
            Avx2Rounding r0, r1;
            q0 = Avx2Double<kDoubleCounting>(v0, k, unit_slope, r0, beyond);
            q1 = Avx2Double<kDoubleCounting>(v1, k, unit_slope, r1, beyond);
            Avx2CountRounding(v0, q0, r0, v1, q1, r1, k, unit_slope, float_reals, fields_differ, row);
        } else {
            Avx2Rounding unused;
            q0 = Avx2Double<Tallying::kNone>(v0, k, unit_slope, unused, beyond);
            q1 = Avx2Double<Tallying::kNone>(v1, k, unit_slope, unused, beyond);
        }
        if constexpr (kCount && kWhole) {
            // See EncodeFloatsSse2Rows.
            if (!no_nan) {
                TallyValues(values + i, 16, *plan.format, *counts);
            } else if (whole == 0xFFFF ? !_mm256_testz_ps(integer_beyond, integer_beyond)
                                       : Avx2BeyondEnds(v0, v1, k)) {
                if (!Avx2CountWholeWithClipped(v0, v1, whole, k, measure, whole_row, row_distance))
                    TallyValues(values + i, 16, *plan.format, *counts);
            } else if (whole != 0xFFFF) {
                whole_row.fractions += static_cast<uint64_t>(__builtin_popcount(~whole & 0xFFFF));
                if (measure)
                    row_distance = _mm256_max_ps(
                        row_distance, _mm256_max_ps(Avx2DistanceToWhole(v0, k), Avx2DistanceToWhole(v1, k)));
            }
        }
        if constexpr (kCount && !kWhole) {
            if (near_ends)
                Avx2CountBlockWithClipped(values + i, k, unit_slope, fields_differ, *plan.format, *counts);
        }
        Avx2Store(q0, q1, plan.is_signed, plan.little_endian, out + 2 * i);
    }
    EncodeRowReference(values + i, count - i, *plan.format, out + 2 * i, counts);
    if constexpr (kCount) {
        Avx2Fold(row, *counts);
        alignas(32) float distance[8];
        _mm256_store_ps(distance, row_distance);
        counts->rounded += whole_row.fractions;
        counts->below += whole_row.below;
        counts->above += whole_row.above;
        for (const float d : distance)
            counts->largest_rounding = std::max(counts->largest_rounding, double{d});
    }
}

}  // namespace

[[gnu::target("avx2")]] void EncodeFloatsAvx2(const float* values, size_t count, const EncodePlan& plan,
                                              uint8_t* out, EncodeCounts* counts) {
    if (plan.integer_path) {
        if (!counts) return EncodeFloatsAvx2Rows<false, true>(values, count, plan, out, nullptr);
        if (plan.whole_limits) return EncodeFloatsAvx2Rows<true, true>(values, count, plan, out, counts);
    }
    if (counts) return EncodeFloatsAvx2Rows<true, false>(values, count, plan, out, counts);
    EncodeFloatsAvx2Rows<false, false>(values, count, plan, out, nullptr);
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
namespace {

// The least and greatest raw voxel of 16 lanes, as the raw type orders them.
template <typename Raw>
inline void NoteExtremes(__m256i x, __m256i& least, __m256i& greatest) {
    if constexpr (std::is_same_v<Raw, int16_t>) {
        least = _mm256_min_epi16(least, x);
        greatest = _mm256_max_epi16(greatest, x);
    } else {
        least = _mm256_min_epu16(least, x);
        greatest = _mm256_max_epu16(greatest, x);
    }
}

template <bool kCount, typename Raw>
size_t UnitSlopeRow(const Raw* raw, size_t count, int32_t offset, const EncodePlan& plan, uint8_t* out,
                    EncodeCounts* counts) {
    const Saturating kind = SaturatingKind<Raw>(offset, plan);
    if (kind == Saturating::kNone) return 0;
    const __m256i add = _mm256_set1_epi16(static_cast<int16_t>(offset));
    const __m256i floor = _mm256_set1_epi16(static_cast<int16_t>(-offset));
    const __m256i magnitude = _mm256_set1_epi16(static_cast<int16_t>(offset < 0 ? -offset : offset));
    const __m256i zero = _mm256_setzero_si256(), cap = _mm256_set1_epi16(32767);
    // Bits Stored below 16: the 16-bit result clamped again to the narrower range.
    const __m256i low = _mm256_set1_epi16(static_cast<int16_t>(plan.low));
    const __m256i high = _mm256_set1_epi16(static_cast<int16_t>(plan.high));
    __m256i least = _mm256_set1_epi16(static_cast<int16_t>(std::numeric_limits<Raw>::max()));
    __m256i greatest = _mm256_set1_epi16(static_cast<int16_t>(std::numeric_limits<Raw>::min()));
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raw + i));
        if constexpr (kCount) NoteExtremes<Raw>(x, least, greatest);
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
        if (plan.narrow)
            x = plan.is_signed ? _mm256_max_epi16(_mm256_min_epi16(x, high), low) : _mm256_min_epu16(x, high);
        if (!plan.little_endian) x = _mm256_or_si256(_mm256_slli_epi16(x, 8), _mm256_srli_epi16(x, 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i), x);
    }
    if constexpr (kCount) {
        // Every voxel is stored exactly but the clipped ones: raw + offset
        // beyond the range. Counted one by one only when the row's extremes say so.
        alignas(32) Raw lowest[16], highest[16];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lowest), least);
        _mm256_store_si256(reinterpret_cast<__m256i*>(highest), greatest);
        const auto low_end = static_cast<int32_t>(plan.low), high_end = static_cast<int32_t>(plan.high);
        bool clipped = false;
        for (int lane = 0; lane < 16; ++lane)
            clipped |= lowest[lane] + offset < low_end || highest[lane] + offset > high_end;
        if (clipped) {
            for (size_t j = 0; j < i; ++j) {
                Raw voxel;  // read bytewise: voxels may be read where a file's bytes lie
                std::memcpy(&voxel, raw + j, sizeof voxel);
                const int32_t sum = voxel + offset;
                counts->below += sum < low_end;
                counts->above += sum > high_end;
            }
        }
    }
    return i;
}

}  // namespace

template <typename Raw>
size_t EncodeUnitSlopeAvx2(const Raw* raw, size_t count, int32_t offset, const EncodePlan& plan, uint8_t* out,
                           EncodeCounts* counts) {
    if (counts) return UnitSlopeRow<true>(raw, count, offset, plan, out, counts);
    return UnitSlopeRow<false>(raw, count, offset, plan, out, nullptr);
}

template size_t EncodeUnitSlopeAvx2(const int16_t*, size_t, int32_t, const EncodePlan&, uint8_t*,
                                    EncodeCounts*);
template size_t EncodeUnitSlopeAvx2(const uint16_t*, size_t, int32_t, const EncodePlan&, uint8_t*,
                                    EncodeCounts*);
#pragma GCC pop_options

}  // namespace qv::convert

#endif  // __x86_64__

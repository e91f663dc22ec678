// The encoder's entry points: each row goes to the fastest row kernel the
// processor has (pixel_encode_x86.cpp), and stored integer voxels with an
// integer scaling go straight to samples with integer arithmetic. Every kernel
// gives exactly what StoredSample gives, value by value.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "encode/pixel_encode_plan.h"

namespace qv::convert {
namespace {

constexpr size_t kLanes = 8;
typedef int32_t IntLanes __attribute__((vector_size(kLanes * sizeof(int32_t))));
typedef uint16_t SampleLanes __attribute__((vector_size(kLanes * sizeof(uint16_t))));

// Rescale intercepts up to this size take the integer path.
constexpr double kMaxIntegerIntercept = 1 << 20;
// Raw voxels whose scaled value stays within 2^24 are exact in a float.
constexpr double kMaxExactFloat = 1 << 24;

#define QV_INLINE [[gnu::always_inline]] inline

bool& WideVectors();

void EncodeFloats(const float* values, size_t count, const EncodePlan& plan, uint8_t* out,
                  EncodeCounts* counts) {
    if (plan.scalar_only) return EncodeRowReference(values, count, *plan.format, out, counts);
#if defined(__x86_64__)
    if (WideVectors()) return EncodeFloatsAvx2(values, count, plan, out, counts);
    return EncodeFloatsSse2(values, count, plan, out, counts);
#else
    EncodeRowReference(values, count, *plan.format, out, counts);
#endif
}

// One stored voxel, read bytewise: voxels may be read where a file's bytes lie.
template <typename Raw>
QV_INLINE Raw Load(const Raw* raw) {
    Raw value;
    std::memcpy(&value, raw, sizeof value);
    return value;
}

// Wide vectors go by reference: passing them by value would tie the calling
// convention to the instruction set.
QV_INLINE void Store(const IntLanes& stored, bool little_endian, uint8_t* out) {
    SampleLanes bits = __builtin_convertvector(stored, SampleLanes);
    if (!little_endian) bits = (bits << 8) | (bits >> 8);
    std::memcpy(out, &bits, sizeof bits);
}

// Raw voxels scaled as the loader scales them, a few hundred at a time into
// floats, then encoded as floats.
template <typename Raw>
void ScaledRow(const Raw* raw, size_t count, const VoxelScaling& scaling, const EncodePlan& plan,
               uint8_t* out, EncodeCounts* counts) {
    constexpr size_t kChunk = 512;
    float values[kChunk];
    for (size_t done = 0; done < count; done += kChunk) {
        const size_t n = count - done < kChunk ? count - done : kChunk;
        for (size_t i = 0; i < n; ++i)
            values[i] = static_cast<float>(static_cast<double>(Load(raw + done + i)) * scaling.slope +
                                           scaling.intercept);
        EncodeFloats(values, n, plan, out + 2 * done, counts);
    }
}

// Counts the voxels of raw[0 .. count) whose raw x slope + offset lies beyond
// the stored range: a second look, for the rows where the range was left.
template <typename Raw>
void CountClipped(const Raw* raw, size_t count, int32_t slope, int32_t offset, const EncodePlan& plan,
                  EncodeCounts& counts) {
    const auto low = static_cast<int32_t>(plan.low), high = static_cast<int32_t>(plan.high);
    for (size_t i = 0; i < count; ++i) {
        const int32_t x = Load(raw + i) * slope + offset;
        counts.below += x < low;
        counts.above += x > high;
    }
}

// Raw voxels with an integer scaling whose values are exact in a float, into a
// template of unit slope and integer intercept: raw x slope + (intercept -
// template intercept), saturated, all in integers. Such a voxel is stored
// exactly unless it is clipped; the row's least and greatest sums tell whether
// any was.
template <bool kCount, typename Raw>
QV_INLINE void IntegerRow(const Raw* raw, size_t count, int32_t slope, int32_t offset, const EncodePlan& plan,
                          uint8_t* out, EncodeCounts* counts) {
    typedef Raw RawLanes __attribute__((vector_size(kLanes * sizeof(Raw))));
    const IntLanes low = IntLanes{} + static_cast<int32_t>(plan.low);
    const IntLanes high = IntLanes{} + static_cast<int32_t>(plan.high);
    IntLanes least = high, greatest = low;
    size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        RawLanes block;
        std::memcpy(&block, raw + i, sizeof block);
        IntLanes x = __builtin_convertvector(block, IntLanes);
        x = slope == 1 ? x + offset : x * slope + offset;
        if constexpr (kCount) {
            least = x < least ? x : least;
            greatest = greatest < x ? x : greatest;
        }
        x = high < x ? high : x;
        x = low < x ? x : low;
        Store(x, plan.little_endian, out + 2 * i);
    }
    if constexpr (kCount) {
        bool clipped = false;
        for (size_t lane = 0; lane < kLanes; ++lane)
            clipped |= least[lane] < low[0] || greatest[lane] > high[0];
        if (clipped) CountClipped(raw, i, slope, offset, plan, *counts);
    }
    for (; i < count; ++i) {
        const auto value = static_cast<float>(Load(raw + i) * slope + offset + plan.integer_intercept);
        EncodeRowReference(&value, 1, *plan.format, out + 2 * i, counts);
    }
}

// The integer slope and offset of a raw row when its whole range maps exactly.
template <typename Raw>
bool IntegerScaling(const VoxelScaling& scaling, const EncodePlan& plan, int32_t& slope, int32_t& offset) {
    if (!plan.integer_path) return false;
    if (std::trunc(scaling.slope) != scaling.slope || std::trunc(scaling.intercept) != scaling.intercept)
        return false;
    if (std::fabs(scaling.slope) > 256 || std::fabs(scaling.intercept) > kMaxExactFloat / 2) return false;
    constexpr double kRawReach = 65536;  // every 16-bit value, signed or not
    if (std::fabs(scaling.slope) * kRawReach + std::fabs(scaling.intercept) > kMaxExactFloat) return false;
    slope = static_cast<int32_t>(scaling.slope);
    offset = static_cast<int32_t>(scaling.intercept) - plan.integer_intercept;
    return true;
}

// The integer rows, on the wide vector unit; without it the 32-bit
// arithmetic costs more than going through floats.
#if defined(__x86_64__)
[[gnu::target("avx2")]] void IntegerRowWide(const int16_t* raw, size_t count, int32_t slope, int32_t offset,
                                            const EncodePlan& plan, uint8_t* out, EncodeCounts* counts) {
    if (counts) return IntegerRow<true>(raw, count, slope, offset, plan, out, counts);
    IntegerRow<false>(raw, count, slope, offset, plan, out, counts);
}
[[gnu::target("avx2")]] void IntegerRowWide(const uint16_t* raw, size_t count, int32_t slope, int32_t offset,
                                            const EncodePlan& plan, uint8_t* out, EncodeCounts* counts) {
    if (counts) return IntegerRow<true>(raw, count, slope, offset, plan, out, counts);
    IntegerRow<false>(raw, count, slope, offset, plan, out, counts);
}
#endif

// Rows of raw voxels, row r from first + r x row_step, into rows of samples;
// the plan and the integer scaling are worked out once for them all.
template <typename Raw>
void RawRows(const Raw* first, ptrdiff_t row_step, int32_t rows, size_t count, const VoxelScaling& scaling,
             const SampleFormat& format, uint8_t* out, EncodeCounts* counts) {
    const EncodePlan plan = PlanFor(format);
    int32_t slope = 1, offset = 0;
    bool integer = IntegerScaling<Raw>(scaling, plan, slope, offset);
#if defined(__x86_64__)
    integer = integer && WideVectors();
#else
    integer = false;
#endif
    for (int32_t r = 0; r < rows; ++r, out += 2 * count) {
        const Raw* raw = first + r * row_step;
#if defined(__x86_64__)
        if (integer) {
            const size_t done = slope == 1 ? EncodeUnitSlopeAvx2(raw, count, offset, plan, out, counts) : 0;
            IntegerRowWide(raw + done, count - done, slope, offset, plan, out + 2 * done, counts);
            continue;
        }
#endif
        ScaledRow(raw, count, scaling, plan, out, counts);
    }
}

bool ProcessorHasWideVectors() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool& WideVectors() {
    static bool wide = ProcessorHasWideVectors();
    return wide;
}

// The exponent of a number's lowest set bit (x = odd x 2^exponent); 0 has none.
int LowestBitExponent(double x) {
    int exponent = 0;
    const double fraction = std::frexp(x, &exponent);  // x = fraction x 2^exponent, 0.5 <= |fraction| < 1
    const auto mantissa = static_cast<uint64_t>(std::fabs(std::ldexp(fraction, 53)));
    return exponent - 53 + std::countr_zero(mantissa);
}

// Whether every real value sample x slope + intercept of samples up to
// largest_sample in magnitude is a float: slope and intercept are floats, both
// whole multiples of 2^e, and no real value reaches 2^24 of those steps.
bool RealsAreFloats(const SampleFormat& format, double largest_sample) {
    if (AsFloatField(format.slope) != format.slope || AsFloatField(format.intercept) != format.intercept)
        return false;
    int step = LowestBitExponent(format.slope);
    if (format.intercept != 0) step = std::min(step, LowestBitExponent(format.intercept));
    const double largest_real = largest_sample * std::fabs(format.slope) + std::fabs(format.intercept);
    return largest_real < std::ldexp(1.0, step + 24) && largest_real <= std::numeric_limits<float>::max();
}

}  // namespace

EncodePlan PlanFor(const SampleFormat& format) {
    EncodePlan plan;
    plan.slope = format.slope;
    plan.intercept = format.intercept;
    plan.is_signed = format.is_signed;
    const StoredRange range = StoredRangeOf(format);
    plan.low = range.low;
    plan.high = range.high;
    plan.narrow = range.high != (format.is_signed ? 32767 : 65535);
    plan.little_endian = format.little_endian;
    plan.scalar_only = !std::isfinite(format.slope) || !std::isfinite(format.intercept) || format.slope == 0;
    plan.float_slope = AsFloatField(format.slope);
    plan.float_intercept = AsFloatField(format.intercept);
    plan.float_rescale_differs = plan.float_slope != format.slope || plan.float_intercept != format.intercept;
    plan.reals_are_floats = !plan.scalar_only && RealsAreFloats(format, std::max(-plan.low, plan.high));
    if (!plan.scalar_only) {
        // A value v is the real value of a sample below (v + |intercept|) / |slope| + 1 in magnitude.
        const double slope_apart = std::fabs(format.slope - plan.float_slope);
        const double intercept_apart = std::fabs(format.intercept - plan.float_intercept);
        plan.fields_apart_over_range = std::max(-plan.low, plan.high) * slope_apart + intercept_apart;
        plan.fields_apart_per_value[0] = std::fabs(format.intercept);
        plan.fields_apart_per_value[1] = slope_apart / std::fabs(format.slope);
        plan.fields_apart_per_value[2] = slope_apart + intercept_apart;
        plan.slack_beyond_values = 2 * std::fabs(format.slope);
    }
    plan.integer_path = !plan.scalar_only && format.slope == 1.0 &&
                        std::fabs(format.intercept) <= kMaxIntegerIntercept &&
                        std::trunc(format.intercept) == format.intercept;
    if (plan.integer_path) {
        plan.integer_intercept = static_cast<int32_t>(format.intercept);
        const bool end_at_zero =
            range.low + plan.integer_intercept == 0 || range.high + plan.integer_intercept == 0;
        plan.whole_limits = plan.integer_intercept == 0 || !end_at_zero;
    }
    if (!plan.scalar_only) {
        const double a = range.low * format.slope + format.intercept,
                     b = range.high * format.slope + format.intercept;
        const double scale = std::max({std::fabs(a), std::fabs(b), std::fabs(format.intercept), 1.0});
        const double margin = scale * 0x1p-20;
        if (std::fabs(a) + std::fabs(b) + margin < 1e38) {
            plan.inner_low = static_cast<float>(std::min(a, b) + margin);
            plan.inner_high = static_cast<float>(std::max(a, b) - margin);
        }
    }
    plan.format = &format;
    return plan;
}

bool HasIntegerPath(const SampleFormat& format) {
    return PlanFor(format).integer_path;
}

bool UsesWideVectors() {
    return WideVectors();
}

bool UseWideVectors(bool wide) {
    WideVectors() = wide && ProcessorHasWideVectors();
    return WideVectors() == wide;
}

namespace {

// Counts for a tally, folded into it in real units when the encoding is done.
class Counting {
public:
    Counting(ValueTally* tally, const SampleFormat& format) : tally_(tally), format_(format) {}
    ~Counting() {
        if (tally_) FoldCounts(counts_, voxels_, format_, *tally_);
    }
    Counting(const Counting&) = delete;
    Counting& operator=(const Counting&) = delete;

    EncodeCounts* Of(uint64_t voxels) {
        voxels_ += voxels;
        return tally_ ? &counts_ : nullptr;
    }

private:
    ValueTally* tally_;
    const SampleFormat& format_;
    EncodeCounts counts_;
    uint64_t voxels_ = 0;
};

}  // namespace

void EncodeRow(const float* values, size_t count, const SampleFormat& format, uint8_t* out,
               ValueTally* tally) {
    Counting counting(tally, format);
    EncodeFloats(values, count, PlanFor(format), out, counting.Of(count));
}

void EncodeRow(const int16_t* raw, size_t count, const VoxelScaling& scaling, const SampleFormat& format,
               uint8_t* out, ValueTally* tally) {
    Counting counting(tally, format);
    RawRows(raw, 0, 1, count, scaling, format, out, counting.Of(count));
}

void EncodeRow(const uint16_t* raw, size_t count, const VoxelScaling& scaling, const SampleFormat& format,
               uint8_t* out, ValueTally* tally) {
    Counting counting(tally, format);
    RawRows(raw, 0, 1, count, scaling, format, out, counting.Of(count));
}

namespace {

void EncodeFloatRows(const float* slice, ptrdiff_t row_step, int32_t pad_rows, int32_t pad_cols, int32_t rows,
                     int32_t columns, const SampleFormat& format, uint8_t* out, EncodeCounts* counts) {
    if (rows <= 0 || columns <= 0) return;
    const EncodePlan plan = PlanFor(format);
    for (int32_t r = 0; r < rows; ++r) {
        const float* row = slice + (r + pad_rows) * row_step + pad_cols;
        EncodeFloats(row, static_cast<size_t>(columns), plan, out + 2 * static_cast<size_t>(r) * columns,
                     counts);
    }
}

uint64_t VoxelsOf(int32_t rows, int32_t columns) {
    return rows > 0 && columns > 0 ? static_cast<uint64_t>(rows) * static_cast<uint64_t>(columns) : 0;
}

}  // namespace

namespace {

void EncodeInOnePiece(const SliceValues& slice, int32_t matrix_x, int32_t pad_rows, int32_t pad_cols,
                      int32_t rows, int32_t columns, const SampleFormat& format, uint8_t* out,
                      EncodeCounts* counts) {
    const ptrdiff_t row_step = slice.row_step != 0 ? slice.row_step : matrix_x;
    if (slice.floats || rows <= 0 || columns <= 0)
        return EncodeFloatRows(slice.floats, row_step, pad_rows, pad_cols, rows, columns, format, out,
                               counts);
    const ptrdiff_t first = pad_rows * row_step + pad_cols;
    const auto count = static_cast<size_t>(columns);
    if (slice.int16)
        RawRows(slice.int16 + first, row_step, rows, count, slice.scaling, format, out, counts);
    else
        RawRows(slice.uint16 + first, row_step, rows, count, slice.scaling, format, out, counts);
}

// Bytes of one sample as written.
size_t SampleWidth(const SampleFormat& format) {
    return format.bits_allocated == 8 ? 1 : 2;
}

// Bytes of 16-bit samples an 8-bit image is encoded into before it is narrowed.
constexpr size_t kWideRowsBytes = 64 * 1024;

// One byte a sample: the rows are encoded as the 16-bit little-endian samples
// of the same range, a few at a time, and each keeps its low byte. A range of
// at most 8 bits (sign-extended) loses nothing there, and the values are
// counted as they are encoded.
void EncodeNarrowed(const SliceValues& slice, int32_t matrix_x, int32_t pad_rows, int32_t pad_cols,
                    int32_t rows, int32_t columns, const SampleFormat& format, uint8_t* out,
                    EncodeCounts* counts) {
    SampleFormat wide = format;
    wide.little_endian = true;
    wide.bits_allocated = 16;
    if (wide.bits_stored < 1 || wide.bits_stored > 8) wide.bits_stored = 8;
    const auto count = static_cast<size_t>(columns);
    const auto step =
        static_cast<int32_t>(std::clamp<size_t>(kWideRowsBytes / (2 * count), 1, static_cast<size_t>(rows)));
    const std::unique_ptr<uint8_t[]> room(new uint8_t[2 * count * static_cast<size_t>(step)]);
    for (int32_t first = 0; first < rows; first += step) {
        const int32_t n = std::min(step, rows - first);
        EncodeInOnePiece(slice, matrix_x, pad_rows + first, pad_cols, n, columns, wide, room.get(), counts);
        uint8_t* narrow = out + static_cast<size_t>(first) * count;
        for (size_t i = 0; i < count * static_cast<size_t>(n); ++i) narrow[i] = room[2 * i];
    }
}

// EncodeInOnePiece in the format's sample width.
void EncodePiece(const SliceValues& slice, int32_t matrix_x, int32_t pad_rows, int32_t pad_cols, int32_t rows,
                 int32_t columns, const SampleFormat& format, uint8_t* out, EncodeCounts* counts) {
    if (format.bits_allocated == 8 && rows > 0 && columns > 0)
        return EncodeNarrowed(slice, matrix_x, pad_rows, pad_cols, rows, columns, format, out, counts);
    EncodeInOnePiece(slice, matrix_x, pad_rows, pad_cols, rows, columns, format, out, counts);
}

}  // namespace

void EncodeSamples(const float* slice, int32_t matrix_x, int32_t pad_rows, int32_t pad_cols, int32_t rows,
                   int32_t columns, const SampleFormat& format, uint8_t* out, ValueTally* tally) {
    Counting counting(tally, format);
    EncodePiece(slice, matrix_x, pad_rows, pad_cols, rows, columns, format, out,
                counting.Of(VoxelsOf(rows, columns)));
}

void EncodeSamples(const SliceValues& slice, int32_t matrix_x, int32_t pad_rows, int32_t pad_cols,
                   int32_t rows, int32_t columns, const SampleFormat& format, uint8_t* out,
                   ValueTally* tally) {
    Counting counting(tally, format);
    EncodeCounts* counts = counting.Of(VoxelsOf(rows, columns));
    if (!slice.bands || rows <= 0 || columns <= 0)
        return EncodePiece(slice, matrix_x, pad_rows, pad_cols, rows, columns, format, out, counts);
    const int32_t band_rows = std::max(slice.bands->BandRows(), 1);
    const size_t width = SampleWidth(format);
    for (int32_t first = 0; first < rows; first += band_rows) {
        const int32_t count = std::min(band_rows, rows - first);
        const SliceValues band = slice.bands->Band(pad_rows + first, count, pad_cols, columns);
        EncodePiece(band, columns, 0, 0, count, columns, format,
                    out + width * static_cast<size_t>(first) * static_cast<size_t>(columns), counts);
    }
}

uint8_t* PieceRoom::Of(size_t bytes) {
    if (bytes > capacity_) {
        bytes_.reset();
        bytes_.reset(new uint8_t[bytes]);
        capacity_ = bytes;
    }
    return bytes_.get();
}

void EncodeSamplesInPieces(const SliceValues& slice, int32_t matrix_x, int32_t pad_rows, int32_t pad_cols,
                           int32_t rows, int32_t columns, const SampleFormat& format, PieceRoom& room,
                           const std::function<void(std::span<const uint8_t> piece)>& take,
                           ValueTally* tally) {
    Counting counting(tally, format);
    EncodeCounts* counts = counting.Of(VoxelsOf(rows, columns));
    if (rows <= 0 || columns <= 0) return;
    const size_t row_bytes = SampleWidth(format) * static_cast<size_t>(columns);
    const int32_t piece_rows =
        slice.bands
            ? std::max(slice.bands->BandRows(), 1)
            : static_cast<int32_t>(std::clamp<size_t>(kPieceBytes / row_bytes, 1, static_cast<size_t>(rows)));
    uint8_t* out = room.Of(row_bytes * static_cast<size_t>(std::min(piece_rows, rows)));
    for (int32_t first = 0; first < rows; first += piece_rows) {
        const int32_t count = std::min(piece_rows, rows - first);
        if (slice.bands) {
            const SliceValues band = slice.bands->Band(pad_rows + first, count, pad_cols, columns);
            EncodePiece(band, columns, 0, 0, count, columns, format, out, counts);
        } else {
            EncodePiece(slice, matrix_x, pad_rows + first, pad_cols, count, columns, format, out, counts);
        }
        take({out, row_bytes * static_cast<size_t>(count)});
    }
}

}  // namespace qv::convert

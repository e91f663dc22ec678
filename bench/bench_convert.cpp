// The writer's inner work: turning a 512 x 512 slice back into stored
// samples on each of the encoder's paths, next to the scalar encoder; and
// making new UIDs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "encode/pixel_encode.h"
#include "pipeline/uid_text.h"

namespace bench_convert {

using qv::convert::SampleFormat;

constexpr int kSide = 512;
constexpr size_t kCount = size_t{kSide} * kSide;

enum Values { kIntegers, kFractions, kClippedNoise };
enum Encoder { kReference, kBaseline, kWide };

// CT-like values: whole numbers, or the same with fractions (a filtered volume),
// or whole numbers with one in 37 below -1024 (noise in the air of a processed
// volume: about a third of the blocks of sixteen hold a value to clip).
std::vector<float> Slice(Values kind) {
    std::vector<float> slice(kCount);
    for (size_t i = 0; i < slice.size(); ++i) {
        slice[i] = static_cast<float>(i % 4000) - 1024.0f;
        if (kind == kFractions) slice[i] += static_cast<float>(i % 7) * 0.1875f;
        if (kind == kClippedNoise && i % 37 == 0) slice[i] = -1060.5f;
    }
    return slice;
}

bool Choose(benchmark::State& state, Encoder encoder) {
    if (encoder == kReference) return true;
    if (qv::convert::UseWideVectors(encoder == kWide)) return true;
    state.SkipWithError("this processor has no AVX2");
    return false;
}

// The templates' slopes: 1, 0.5 and 2.442 (a PET or MR slope that no float
// holds, so that a value is also read with the slope as a NIfTI file keeps it).
constexpr double kSlopes[] = {0.5, 1.0, 2.442};

// Args: encoder, values, slope (index into kSlopes), little endian, tally (the
// account of what became of the values, as a save keeps it).
void BM_EncodeFloats(benchmark::State& state) {
    const auto encoder = static_cast<Encoder>(state.range(0));
    const std::vector<float> slice = Slice(static_cast<Values>(state.range(1)));
    const SampleFormat format{kSlopes[state.range(2)], -1024.0, true, state.range(3) == 1};
    qv::convert::ValueTally tally;
    qv::convert::ValueTally* const counted = state.range(4) == 1 ? &tally : nullptr;
    std::vector<uint8_t> out(2 * kCount);
    if (!Choose(state, encoder)) return;
    for (auto _ : state) {
        if (encoder == kReference) {
            qv::convert::EncodeRowReference(slice.data(), kCount, format, out.data(), counted);
        } else {
            qv::convert::EncodeSamples(slice.data(), kSide, 0, 0, kSide, kSide, format, out.data(), counted);
        }
        benchmark::DoNotOptimize(out.data());
    }
    qv::convert::UseWideVectors(true);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kCount));
}
BENCHMARK(BM_EncodeFloats)
    ->ArgNames({"encoder", "fractions", "slope", "little", "tally"})
    ->ArgsProduct({{kReference, kBaseline, kWide}, {kIntegers, kFractions, kClippedNoise}, {1}, {1}, {0, 1}})
    ->ArgsProduct({{kReference, kBaseline, kWide}, {kFractions}, {0, 2}, {1}, {0, 1}})
    ->ArgsProduct({{kReference, kWide}, {kIntegers}, {1}, {0}, {0, 1}});

// Stored 16-bit voxels with their scaling, straight to samples. Args: encoder
// (baseline or wide), integer scaling (else slope 0.5), tally, Bits Stored.
void BM_EncodeInt16Voxels(benchmark::State& state) {
    std::vector<int16_t> raw(kCount);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<int16_t>(i % 4000);
    const qv::convert::VoxelScaling scaling{state.range(1) == 1 ? 1.0 : 0.5, -1024.0};
    const SampleFormat format{1.0, -1024.0, false, true, static_cast<int32_t>(state.range(3))};
    qv::convert::ValueTally tally;
    qv::convert::ValueTally* const counted = state.range(2) == 1 ? &tally : nullptr;
    std::vector<uint8_t> out(2 * kCount);
    if (!Choose(state, static_cast<Encoder>(state.range(0)))) return;
    for (auto _ : state) {
        qv::convert::EncodeRow(raw.data(), kCount, scaling, format, out.data(), counted);
        benchmark::DoNotOptimize(out.data());
    }
    qv::convert::UseWideVectors(true);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kCount));
}
BENCHMARK(BM_EncodeInt16Voxels)
    ->ArgNames({"encoder", "integer_scaling", "tally", "bits"})
    ->ArgsProduct({{kBaseline, kWide}, {1, 0}, {0, 1}, {16}})
    ->ArgsProduct({{kWide}, {1}, {0, 1}, {12}});

// The floor: copying the slice's bytes.
void BM_CopySliceBytes(benchmark::State& state) {
    const std::vector<float> slice = Slice(kIntegers);
    std::vector<uint8_t> out(2 * kCount);
    for (auto _ : state) {
        std::memcpy(out.data(), slice.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kCount));
}
BENCHMARK(BM_CopySliceBytes);

void BM_MakeUid(benchmark::State& state) {
    qv::UidMaker maker("2.25.30284167950126143958.", "20120228164029", "99", 1);
    for (auto _ : state) benchmark::DoNotOptimize(maker.Make(64));
}
BENCHMARK(BM_MakeUid);

}  // namespace bench_convert

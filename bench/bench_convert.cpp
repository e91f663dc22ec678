// The writer's inner work: turning a 512 x 512 slice back into stored
// samples, and making new UIDs.
#include <benchmark/benchmark.h>

#include <vector>

#include "convert/pixel_encode.h"
#include "convert/uid_text.h"

namespace {

void BM_EncodeSamples(benchmark::State& state) {
    constexpr int kSide = 512;
    std::vector<float> slice(kSide * kSide);
    for (size_t i = 0; i < slice.size(); ++i) slice[i] = static_cast<float>(i % 4000) - 1024.0f;
    std::vector<uint8_t> out(2 * slice.size());
    const bool unit_slope = state.range(0) == 1;
    const qv::convert::SampleFormat format{unit_slope ? 1.0 : 0.5, -1024.0, true, state.range(1) == 1};
    for (auto _ : state) {
        qv::convert::EncodeSamples(slice.data(), kSide, 0, 0, kSide, kSide, format, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(slice.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_EncodeSamples)->ArgNames({"unit_slope", "little"})->Args({1, 1})->Args({0, 1})->Args({1, 0});

void BM_MakeUid(benchmark::State& state) {
    qv::UidMaker maker("2.25.30284167950126143958.", "20120228164029", "99", 1);
    for (auto _ : state) benchmark::DoNotOptimize(maker.Make(64));
}
BENCHMARK(BM_MakeUid);

}  // namespace

// The window model's start-up and a fresh volume's build and clear, the work
// every command and every load does before its first voxel.
#include <benchmark/benchmark.h>

#include "app/form_main.h"
#include "app/volume.h"

namespace {

// The constructor: controls, both default volumes built and cleared, both
// views painted.
void BM_FormStartUp(benchmark::State& state) {
    for (auto _ : state) {
        qv::TFormMain form;
        benchmark::DoNotOptimize(form.Slice_N);
    }
}
BENCHMARK(BM_FormStartUp)->Unit(benchmark::kMicrosecond);

// Build and clear of a fresh volume of 256 x 256 x slices, then one write per
// page, as a load touches it.
void BM_FreshVolume(benchmark::State& state) {
    const auto slices = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        qv::Volume volume;
        volume.Build(256, 256, slices);
        volume.Clear();
        for (int32_t z = 0; z < slices; ++z)
            for (int32_t y = 0; y < 256; y += 4) volume.Row(z, y)[0] = 1.0f;
        benchmark::DoNotOptimize(volume.Slice(0));
    }
    state.SetBytesProcessed(state.iterations() * int64_t{256} * 256 * 4 * slices);
}
BENCHMARK(BM_FreshVolume)->Arg(1)->Arg(12)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

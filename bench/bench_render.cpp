// One 512 x 512 paint of the view from a 256 x 256 and a 512 x 512 slice, next
// to a plain pass that writes the same 262,144 display bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "view/render.h"

namespace bench_render {

// A CT-like slice: air outside a body ellipse, soft tissue with noise inside.
std::vector<float> RandomSlice(int32_t columns, int32_t rows) {
    // The fixed seed gives the same slice on each call with the same size, so benchmarks of equal
    // size paint equal input.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 20.0f);
    std::vector<float> slice(static_cast<size_t>(columns) * rows);
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < columns; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            const float fc = static_cast<float>(columns), fr = static_cast<float>(rows);
            // The semi-axes are 0.4 of the width and 0.3 of the height: at 512 x 512 the body is
            // centred on (256, 256) and reaches about 205 columns and 154 rows from there.
            const float dx = (fx - fc / 2.0f) / (fc * 0.4f), dy = (fy - fr / 2.0f) / (fr * 0.3f);
            const bool inside = dx * dx + dy * dy < 1.0f;
            // Noise goes on the air as well, so neither region is a constant run of values.
            slice[static_cast<size_t>(y) * columns + x] = (inside ? 40.0f : -1000.0f) + noise(random);
        }
    }
    return slice;
}

void BM_Paint(benchmark::State& state) {
    const auto size = static_cast<int32_t>(state.range(0));
    const auto slice = RandomSlice(size, size);
    // Allocated and zeroed before the timing, so the loop pays for neither allocation nor the
    // first touch of the pages.
    std::vector<uint8_t> pixels(512 * 512);
    for (auto _ : state) {
        // The output stays 512 x 512 for both sizes: a 256 slice has one voxel for every four
        // pixels, a 512 slice one for each.
        qv::view::RenderSlice({slice.data(), size, size}, 40, 400, 512, 512, pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_Paint)->Arg(256)->Arg(512)->Unit(benchmark::kMicrosecond);

void BM_PaintPerPixelFormula(benchmark::State& state) {
    const auto size = static_cast<int32_t>(state.range(0));
    const auto slice = RandomSlice(size, size);
    std::vector<uint8_t> pixels(512 * 512);
    for (auto _ : state) {
        // Takes the same arguments as BM_Paint at size 512, so the two times compare directly.
        qv::view::RenderSliceReference({slice.data(), size, size}, 40, 400, 512, 512, pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_PaintPerPixelFormula)->Arg(512)->Unit(benchmark::kMicrosecond);

void BM_PlainDisplayPass(benchmark::State& state) {
    std::vector<uint8_t> pixels(512 * 512);
    uint8_t grey = 0;
    for (auto _ : state) {
        // The grey changes on every pass and wraps from 255 to 0, which is well defined for an
        // unsigned type.
        std::memset(pixels.data(), grey++, pixels.size());
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_PlainDisplayPass)->Unit(benchmark::kMicrosecond);

}  // namespace bench_render

namespace bench_render {
// With a single voxel behind all 262,144 pixels, reading the source costs next to nothing and the
// time is nearly all output.
void BM_PaintOneVoxel(benchmark::State& state) {
    const float voxel = 10.0f;
    std::vector<uint8_t> pixels(512 * 512);
    for (auto _ : state) {
        qv::view::RenderSlice({&voxel, 1, 1}, 40, 400, 512, 512, pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_PaintOneVoxel)->Unit(benchmark::kMicrosecond);
}  // namespace bench_render

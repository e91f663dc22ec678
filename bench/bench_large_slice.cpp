// One large image (5928 x 4728 int16, a whole mammogram) encoded as a save
// does it: whole into a fresh image-sized buffer, each page touched first by
// the encoder, or a piece at a time into one reused room that stays in the
// cache until it is written. The pieces are handed to a sink that only looks
// at them, so both cases measure the encoding and the memory it walks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "dicom/byte_buffer.h"
#include "encode/pixel_encode.h"

namespace bench_large_slice {

constexpr int32_t kRows = 4728, kColumns = 5928;
constexpr size_t kVoxels = size_t{kRows} * kColumns;

std::vector<int16_t> Image() {
    std::vector<int16_t> raw(kVoxels);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<int16_t>(i % 4000 - 1024);
    return raw;
}

const qv::convert::SampleFormat kFormat{1.0, -1024.0, false, true, 12};
const qv::convert::VoxelScaling kScaling{1.0, 0.0};

void BM_LargeImageWhole(benchmark::State& state) {
    const std::vector<int16_t> raw = Image();
    for (auto _ : state) {
        qv::dicom::ByteBuffer image(2 * kVoxels);  // fresh, as a save of one file makes it
        qv::convert::ValueTally tally;
        qv::convert::EncodeSamples({raw.data(), kScaling}, kColumns, 0, 0, kRows, kColumns, kFormat,
                                   image.data(), &tally);
        benchmark::DoNotOptimize(image.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(2 * kVoxels));
}
BENCHMARK(BM_LargeImageWhole)->Unit(benchmark::kMillisecond);

void BM_LargeImageInPieces(benchmark::State& state) {
    const std::vector<int16_t> raw = Image();
    for (auto _ : state) {
        qv::convert::PieceRoom room;  // one per save, as the writer holds it
        qv::convert::ValueTally tally;
        uint64_t seen = 0;
        qv::convert::EncodeSamplesInPieces(
            {raw.data(), kScaling}, kColumns, 0, 0, kRows, kColumns, kFormat, room,
            [&seen](std::span<const uint8_t> piece) { seen += piece.back(); }, &tally);
        benchmark::DoNotOptimize(seen);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(2 * kVoxels));
}
BENCHMARK(BM_LargeImageInPieces)->Unit(benchmark::kMillisecond);

}  // namespace bench_large_slice

// The window model's start-up, a fresh volume's build and clear, the work
// every command and every load does before its first voxel, and the window's
// "Open DICOM" on a whole series.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/form_main.h"
#include "app/volume.h"
#include "bench_ct_series.h"

namespace bench_app {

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

// A CT series of 300 files of 512 x 512 in a folder of its own, written once
// per process (so that every file is in the page cache) and removed at exit.
class BenchSeries {
public:
    static constexpr int32_t kSlices = 300;
    static constexpr int32_t kSide = 512;

    BenchSeries() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quorvane-bench-series.XXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
        folder_ = pattern;
        files_ = WriteBenchCtSeries(folder_, {kSide, kSlices, 0.7, -0.35 * kSide, "1.2.826.0.1.3680043.10.1"},
                                    [](int32_t k, std::vector<uint16_t>& stored) {
                                        for (size_t i = 0; i < stored.size(); ++i)
                                            stored[i] = static_cast<uint16_t>((i + size_t(k) * 7) % 4096);
                                    });
        if (files_.empty()) return;
        sync();  // the first import pays no writeback of the files
    }
    ~BenchSeries() {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    BenchSeries(const BenchSeries&) = delete;
    BenchSeries& operator=(const BenchSeries&) = delete;

    // Every file of the series, or none when they could not be written.
    const std::vector<std::string>& Files() const { return files_; }

private:
    std::filesystem::path folder_;
    std::vector<std::string> files_;
};

// "Open DICOM" on a fresh window with the whole series chosen: both passes
// over the files, the volume built, filled and shown, the memo's lines. The
// window is made and closed outside the timing.
void BM_OpenDicom300(benchmark::State& state) {
    static const BenchSeries series;
    if (series.Files().size() != BenchSeries::kSlices) {
        state.SkipWithError("cannot write the series into the temporary folder");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto form = std::make_unique<qv::TFormMain>();
        form->OpenDialogDICOM.Choose(series.Files());
        state.ResumeTiming();
        form->ButtonOpenDICOMClick(nullptr);
        state.PauseTiming();
        if (form->MatrixZ_D != BenchSeries::kSlices) state.SkipWithError("the series was not imported whole");
        form.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * BenchSeries::kSlices);
}
BENCHMARK(BM_OpenDicom300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace bench_app

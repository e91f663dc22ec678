// The window's opens of a 1,000-slice study of 512 x 512: "Open DICOM" of its
// 1,000 files, "Open NifTI" of a 1,000-slice .nii and .nii.gz, and the whole
// study (series, then the volume placed on it); each beside a plain read of
// the same bytes into memory (the floor), each with its peak resident memory
// (counter peak_MiB, and per_voxel: the bytes the open added at its peak per
// voxel of the study). The study is written into a temporary folder on first
// use and removed at exit.
//
//   build/bench/quorvane_bench --benchmark_filter=Window1000
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/form_main.h"
#include "bench_ct_series.h"

namespace bench_window_open {

constexpr int32_t kSide = 512, kSlices = 1000;
constexpr double kSpacing = 0.7;
constexpr double kFirst = -0.35 * kSide;  // the first voxel's x and y, patient coordinates
constexpr int64_t kVoxels = int64_t{kSide} * kSide * kSlices;

// The stored value of voxel (x, y) of slice k: a body of tissue with a pattern
// and a little noise in air, so that the compressed file is about as small as
// a scan's.
int16_t Stored(int32_t x, int32_t y, int32_t k, uint32_t& noise) {
    noise = noise * 1103515245u + 12345u;
    const double dx = (x - kSide / 2) / (0.45 * kSide), dy = (y - kSide / 2) / (0.32 * kSide);
    if (dx * dx + dy * dy > 1.0) return 24;
    return static_cast<int16_t>(1064 + 200 * std::sin(x / 9.0 + k / 50.0) * std::cos(y / 13.0) +
                                static_cast<int>((noise >> 16) % 32));
}

// A NIfTI-1 header of int16 voxels whose sform puts file voxel (i, j, k) at
// the series' column i, row kSide - 1 - j, slice k.
std::vector<uint8_t> NiftiHeader() {
    std::vector<uint8_t> header(352, 0);
    auto put = [&](size_t at, auto value) { std::memcpy(&header[at], &value, sizeof value); };
    put(0, int32_t{348});
    const int16_t dim[8] = {3, kSide, kSide, kSlices, 1, 1, 1, 1};
    std::memcpy(&header[40], dim, sizeof dim);
    put(70, int16_t{4});
    put(72, int16_t{16});
    const float pixdim[4] = {1.0f, float(kSpacing), float(kSpacing), 1.0f};
    std::memcpy(&header[76], pixdim, sizeof pixdim);
    put(108, 352.0f);
    put(112, 1.0f);      // scl_slope
    put(116, -1024.0f);  // scl_inter
    put(254, int16_t{1});
    // RAS: x and y turn over from the series' LPS; file row j is series row kSide - 1 - j.
    const float srow[12] = {float(-kSpacing),
                            0,
                            0,
                            float(-kFirst),
                            0,
                            float(kSpacing),
                            0,
                            float(-kFirst - kSpacing * (kSide - 1)),
                            0,
                            0,
                            1,
                            0};
    std::memcpy(&header[280], srow, sizeof srow);
    std::memcpy(&header[344], "n+1", 4);
    return header;
}

class WindowStudy {
public:
    WindowStudy() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quorvane-bench-window.XXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
        folder_ = pattern;
        if (WriteSeries() && WriteNifti()) ready_ = true;
        sync();  // the opens pay no writeback
    }
    ~WindowStudy() {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    WindowStudy(const WindowStudy&) = delete;
    WindowStudy& operator=(const WindowStudy&) = delete;

    bool Ready() const { return ready_; }
    const std::vector<std::string>& Files() const { return files_; }
    std::string Nifti(bool compressed) const {
        return (folder_ / (compressed ? "study.nii.gz" : "study.nii")).string();
    }

private:
    bool WriteSeries() {
        uint32_t noise = 5;
        files_ = WriteBenchCtSeries(folder_, {kSide, kSlices, kSpacing, kFirst, "1.2.826.0.1.3680043.10.2"},
                                    [&noise](int32_t k, std::vector<uint16_t>& stored) {
                                        for (int32_t y = 0; y < kSide; ++y)
                                            for (int32_t x = 0; x < kSide; ++x)
                                                stored[size_t(y) * kSide + x] =
                                                    static_cast<uint16_t>(Stored(x, y, k, noise));
                                    });
        return !files_.empty();
    }

    bool WriteNifti() {
        std::ofstream plain(Nifti(false), std::ios::binary);
        gzFile compressed = gzopen(Nifti(true).c_str(), "wb1");
        if (!plain || !compressed) return false;
        const std::vector<uint8_t> header = NiftiHeader();
        plain.write(reinterpret_cast<const char*>(header.data()),
                    static_cast<std::streamsize>(header.size()));
        bool written = gzwrite(compressed, header.data(), static_cast<unsigned>(header.size())) > 0;
        std::vector<int16_t> slice(size_t{kSide} * kSide);
        uint32_t noise = 5;
        for (int32_t k = 0; k < kSlices; ++k) {
            for (int32_t j = 0; j < kSide; ++j)
                for (int32_t i = 0; i < kSide; ++i)
                    slice[size_t(j) * kSide + i] = Stored(i, kSide - 1 - j, k, noise);
            const auto bytes = static_cast<unsigned>(slice.size() * sizeof(int16_t));
            plain.write(reinterpret_cast<const char*>(slice.data()), bytes);
            written = written && gzwrite(compressed, slice.data(), bytes) == static_cast<int>(bytes);
        }
        return gzclose(compressed) == Z_OK && written && plain.flush().good();
    }

    std::filesystem::path folder_;
    std::vector<std::string> files_;
    bool ready_ = false;
};

const WindowStudy& Study() {
    static const WindowStudy study;
    return study;
}

// The process's resident memory now, and its peak since the last reset.
int64_t StatusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0) return std::stoll(line.substr(length + 1)) * 1024;
    return 0;
}
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Runs `open` once per iteration, timed, between `prepare` and the drop of
// what it made, neither timed; reports the largest peak of the iterations.
template <typename Made>
void MeasureOpens(benchmark::State& state, const std::function<std::unique_ptr<Made>()>& prepare,
                  const std::function<bool(Made&)>& open) {
    if (!Study().Ready()) {
        state.SkipWithError("cannot write the study into the temporary folder");
        return;
    }
    int64_t peak = 0, added = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Made> made = prepare();
        ResetPeak();
        const int64_t before = StatusBytes("VmRSS:");
        state.ResumeTiming();
        const bool whole = open(*made);
        state.PauseTiming();
        const int64_t top = StatusBytes("VmHWM:");
        peak = std::max(peak, top);
        added = std::max(added, top - before);
        if (!whole) state.SkipWithError("the study was not opened whole");
        made.reset();
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
    state.counters["per_voxel"] = static_cast<double>(added) / static_cast<double>(kVoxels);
}

std::unique_ptr<qv::TFormMain> Window() {
    return std::make_unique<qv::TFormMain>();
}

bool OpenSeries(qv::TFormMain& form) {
    form.OpenDialogDICOM.Choose(Study().Files());
    form.ButtonOpenDICOMClick(nullptr);
    return form.MatrixZ_D == kSlices;
}

bool OpenVolume(qv::TFormMain& form, bool compressed) {
    form.OpenDialogNIFTI.Choose({Study().Nifti(compressed)});
    form.ButtonOpenNIFTYClick(nullptr);
    return form.MatrixZ_N == kSlices && form.LoadedNIFTI;
}

void BM_Window1000OpenDicom(benchmark::State& state) {
    MeasureOpens<qv::TFormMain>(state, Window, OpenSeries);
}
BENCHMARK(BM_Window1000OpenDicom)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Window1000OpenNifti(benchmark::State& state) {
    const bool compressed = state.range(0) != 0;
    MeasureOpens<qv::TFormMain>(state, Window,
                                [=](qv::TFormMain& form) { return OpenVolume(form, compressed); });
}
BENCHMARK(BM_Window1000OpenNifti)
    ->ArgName("gzip")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The series first, untimed; then the volume, placed on it: the study as the
// window holds it.
void BM_Window1000OpenStudy(benchmark::State& state) {
    const bool compressed = state.range(0) != 0;
    auto with_series = [] {
        auto form = Window();
        OpenSeries(*form);
        return form;
    };
    MeasureOpens<qv::TFormMain>(state, with_series, [=](qv::TFormMain& form) {
        return OpenVolume(form, compressed) && form.Placed_N;
    });
}
BENCHMARK(BM_Window1000OpenStudy)
    ->ArgName("gzip")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floors: the same bytes read into memory, the 1,000 files one after
// another into one buffer, the .nii whole, the .nii.gz inflated whole.
struct Bytes {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
};

bool ReadWhole(const std::string& path, Bytes& into, size_t& at) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    for (;;) {
        const ssize_t got = ::read(fd, into.data.get() + at, into.size - at);
        if (got <= 0) break;
        at += static_cast<size_t>(got);
    }
    ::close(fd);
    return true;
}

size_t FileBytes(const std::vector<std::string>& files) {
    size_t total = 0;
    for (const std::string& file : files) total += std::filesystem::file_size(file);
    return total;
}

std::unique_ptr<Bytes> BufferFor(size_t size) {
    auto bytes = std::make_unique<Bytes>();
    bytes->data.reset(new uint8_t[size]);  // not zeroed: the read fills it
    bytes->size = size;
    return bytes;
}

void BM_Window1000PlainReadOfTheFiles(benchmark::State& state) {
    const size_t total = Study().Ready() ? FileBytes(Study().Files()) : 0;
    MeasureOpens<Bytes>(
        state, [=] { return BufferFor(total); },
        [](Bytes& bytes) {
            size_t at = 0;
            for (const std::string& file : Study().Files())
                if (!ReadWhole(file, bytes, at)) return false;
            benchmark::DoNotOptimize(bytes.data.get());
            return at == bytes.size;
        });
}
BENCHMARK(BM_Window1000PlainReadOfTheFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Window1000PlainReadOfTheNifti(benchmark::State& state) {
    const bool compressed = state.range(0) != 0;
    const size_t total = 352 + size_t{2} * kVoxels;
    MeasureOpens<Bytes>(
        state, [=] { return BufferFor(total); },
        [=](Bytes& bytes) {
            size_t at = 0;
            if (!compressed) {
                if (!ReadWhole(Study().Nifti(false), bytes, at)) return false;
            } else {
                gzFile in = gzopen(Study().Nifti(true).c_str(), "rb");
                if (!in) return false;
                gzbuffer(in, 128 * 1024);
                for (int got;
                     at < bytes.size &&
                     (got = gzread(in, bytes.data.get() + at,
                                   static_cast<unsigned>(std::min<size_t>(bytes.size - at, 1 << 30)))) > 0;)
                    at += static_cast<size_t>(got);
                gzclose(in);
            }
            benchmark::DoNotOptimize(bytes.data.get());
            return at == bytes.size;
        });
}
BENCHMARK(BM_Window1000PlainReadOfTheNifti)
    ->ArgName("gzip")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace bench_window_open

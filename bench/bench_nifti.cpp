// Loading a 512 x 512 x 200 signed 16-bit volume (100 MiB of voxels) from .nii
// and from .nii.gz: the reader into a volume that already exists, the whole
// "Open NifTI" click (rebuild, clear, read, paint), and beside them the plain
// read of the file and the plain inflate of the compressed one, as cat and
// gzip -dc do them. The files are made once and kept in the temporary folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/form_main.h"
#include "nifti/nifti_reader.h"

namespace bench_nifti {

constexpr int32_t kColumns = 512, kRows = 512, kSlices = 200;

// A head-like phantom: an ellipsoid of tissue with a smooth pattern and noise
// in a zero background, so that it compresses about as well as a scan does.
std::vector<uint8_t> PhantomFile() {
    std::vector<uint8_t> file(352 + size_t{2} * kColumns * kRows * kSlices, 0);
    auto put = [&](size_t at, auto value) { std::memcpy(&file[at], &value, sizeof value); };
    put(0, int32_t{348});
    const int16_t dim[8] = {3, kColumns, kRows, kSlices, 1, 1, 1, 1};
    std::memcpy(&file[40], dim, sizeof dim);
    put(70, int16_t{4});
    put(72, int16_t{16});
    put(108, 352.0f);
    put(112, 1.0f);
    std::memcpy(&file[344], "n+1", 4);
    std::mt19937 random(11);
    std::uniform_int_distribution<int> noise(0, 31);
    auto* voxel = reinterpret_cast<int16_t*>(&file[352]);  // the file is little-endian, as is the host
    for (int32_t z = 0; z < kSlices; ++z)
        for (int32_t y = 0; y < kRows; ++y)
            for (int32_t x = 0; x < kColumns; ++x) {
                const double dx = (x - 256) / 200.0, dy = (y - 256) / 230.0, dz = (z - 100) / 90.0;
                const double r = dx * dx + dy * dy + dz * dz;
                int16_t value = 0;
                if (r < 1.0)
                    value = static_cast<int16_t>(600 + 300 * std::sin(x / 9.0) * std::cos(y / 13.0) +
                                                 noise(random));
                std::memcpy(voxel++, &value, sizeof value);
            }
    return file;
}

void WriteGzip(const std::string& path, const std::vector<uint8_t>& bytes) {
    gzFile out = gzopen(path.c_str(), "wb6");
    if (!out) throw std::runtime_error("cannot write " + path);
    for (size_t done = 0; done < bytes.size();) {
        const unsigned piece = static_cast<unsigned>(std::min<size_t>(bytes.size() - done, 1 << 24));
        gzwrite(out, bytes.data() + done, piece);
        done += piece;
    }
    gzclose(out);
}

struct BenchFiles {
    std::string plain, compressed;
};

const BenchFiles& Files() {
    static const BenchFiles files = [] {
        const auto folder = std::filesystem::temp_directory_path() / "quorvane-bench-nifti";
        std::filesystem::create_directories(folder);
        BenchFiles f{(folder / "phantom_512x512x200.nii").string(),
                     (folder / "phantom_512x512x200.nii.gz").string()};
        const auto expected = 352 + uintmax_t{2} * kColumns * kRows * kSlices;
        if (!std::filesystem::exists(f.plain) || std::filesystem::file_size(f.plain) != expected ||
            !std::filesystem::exists(f.compressed)) {
            const auto bytes = PhantomFile();
            std::ofstream(f.plain, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
            WriteGzip(f.compressed, bytes);
        }
        return f;
    }();
    return files;
}

const std::string& FileFor(const benchmark::State& state) {
    return state.range(0) ? Files().compressed : Files().plain;
}

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kColumns * kRows * kSlices);
}

// The reader alone, into a float volume that is already there.
void BM_NiftiReadVolume(benchmark::State& state) {
    const std::string& path = FileFor(state);
    qv::Volume volume;
    volume.Build(kColumns, kRows, kSlices);
    volume.Clear();
    for (auto _ : state) {
        qv::NiftiReader reader(path);
        reader.ReadVolume([&](int32_t z, int32_t y) { return volume.Row(z, kRows - 1 - y); });
        benchmark::DoNotOptimize(volume.Slice(0));
    }
    SetBytes(state);
}
BENCHMARK(BM_NiftiReadVolume)->ArgName("gzip")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole click: header, memo, release, build and clear of 200 MiB of
// floats, the read, and the paint.
void BM_OpenNiftiClick(benchmark::State& state) {
    const std::string& path = FileFor(state);
    qv::TFormMain form;
    form.OpenDialogNIFTI.Choose({path});
    for (auto _ : state) form.ButtonOpenNIFTY.Click();
    SetBytes(state);
}
BENCHMARK(BM_OpenNiftiClick)->ArgName("gzip")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// What cat does: read the file through a 128 KiB buffer.
void BM_PlainReadOfTheFile(benchmark::State& state) {
    std::vector<char> buffer(128 * 1024);
    for (auto _ : state) {
        const int fd = ::open(Files().plain.c_str(), O_RDONLY);
        while (::read(fd, buffer.data(), buffer.size()) > 0) benchmark::DoNotOptimize(buffer.data());
        ::close(fd);
    }
    SetBytes(state);
}
BENCHMARK(BM_PlainReadOfTheFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// What gzip -dc does: inflate the whole file through a 128 KiB buffer.
void BM_PlainInflateOfTheFile(benchmark::State& state) {
    std::vector<char> buffer(128 * 1024);
    for (auto _ : state) {
        gzFile in = gzopen(Files().compressed.c_str(), "rb");
        gzbuffer(in, 128 * 1024);
        while (gzread(in, buffer.data(), static_cast<unsigned>(buffer.size())) > 0)
            benchmark::DoNotOptimize(buffer.data());
        gzclose(in);
    }
    SetBytes(state);
}
BENCHMARK(BM_PlainInflateOfTheFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace bench_nifti

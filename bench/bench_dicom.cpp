// Throughput of the DICOM reader: detection plus the header walk on a
// header-heavy data set and on a 512 x 512 CT slice, next to a plain memchr
// pass over the same bytes; the scan of the CT header alone and the per-file
// load, header only and whole; and pixel access on the CT slice.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "dicom/dicom.h"

namespace bench_dicom {

void Append(std::vector<uint8_t>& out, uint16_t group, uint16_t element, std::string_view vr,
            std::string_view value) {
    std::string padded(value);
    if (padded.size() % 2) padded += ' ';
    const auto length = static_cast<uint32_t>(padded.size());
    const uint8_t tag[4] = {uint8_t(group), uint8_t(group >> 8), uint8_t(element), uint8_t(element >> 8)};
    out.insert(out.end(), tag, tag + 4);
    out.insert(out.end(), vr.begin(), vr.end());
    if (vr == "OB" || vr == "OW" || vr == "SQ" || vr == "UN" || vr == "UT") {
        const uint8_t len[6] = {
            0, 0, uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
        out.insert(out.end(), len, len + 6);
    } else {
        const uint8_t len[2] = {uint8_t(length), uint8_t(length >> 8)};
        out.insert(out.end(), len, len + 2);
    }
    out.insert(out.end(), padded.begin(), padded.end());
}

std::vector<uint8_t> CtHeader() {
    std::vector<uint8_t> out(128, 0);
    out.insert(out.end(), {'D', 'I', 'C', 'M'});
    Append(out, 0x0002, 0x0002, "UI", std::string("1.2.840.10008.5.1.4.1.1.2", 26));
    Append(out, 0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2.1", 20));
    Append(out, 0x0008, 0x0008, "CS", "ORIGINAL\\PRIMARY\\AXIAL");
    Append(out, 0x0008, 0x0016, "UI", std::string("1.2.840.10008.5.1.4.1.1.2", 26));
    Append(out, 0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.2.1125.1.123456789012345678");
    Append(out, 0x0008, 0x0060, "CS", "CT");
    Append(out, 0x0008, 0x0070, "LO", "Vendor");
    Append(out, 0x0010, 0x0010, "PN", "Doe^John");
    Append(out, 0x0018, 0x0050, "DS", "1.25");
    Append(out, 0x0020, 0x000D, "UI", "1.2.826.0.1.3680043.2.1125.2.1");
    Append(out, 0x0020, 0x000E, "UI", "1.2.826.0.1.3680043.2.1125.3.1");
    Append(out, 0x0020, 0x0011, "IS", "3");
    Append(out, 0x0020, 0x0013, "IS", "57");
    Append(out, 0x0020, 0x0032, "DS", "-250\\-250\\-100.5");
    Append(out, 0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0");
    Append(out, 0x0028, 0x0004, "CS", "MONOCHROME2");
    Append(out, 0x0028, 0x0010, "US", std::string("\x00\x02", 2));
    Append(out, 0x0028, 0x0011, "US", std::string("\x00\x02", 2));
    Append(out, 0x0028, 0x0030, "DS", "0.9765625\\0.9765625");
    Append(out, 0x0028, 0x0100, "US", std::string("\x10\x00", 2));
    Append(out, 0x0028, 0x0103, "US", std::string("\x01\x00", 2));
    Append(out, 0x0028, 0x1050, "DS", "40\\400");
    Append(out, 0x0028, 0x1051, "DS", "400\\2000");
    Append(out, 0x0028, 0x1052, "DS", "-1024");
    Append(out, 0x0028, 0x1053, "DS", "1");
    return out;
}

// A 512 x 512 slice of 16-bit samples behind a typical CT header.
const std::vector<uint8_t>& Ct512() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> out = CtHeader();
        std::mt19937 random(7);
        std::string pixels(512 * 512 * 2, '\0');
        for (size_t i = 0; i < pixels.size(); i += 2) {
            const auto v = static_cast<uint16_t>(random() % 4096);
            pixels[i] = static_cast<char>(v);
            pixels[i + 1] = static_cast<char>(v >> 8);
        }
        Append(out, 0x7FE0, 0x0010, "OW", pixels);
        return out;
    }();
    return bytes;
}

// About 1 MB of header: thousands of short elements, most of them not listed,
// nested in sequences as structured reports and RT files have them.
const std::vector<uint8_t>& HeaderHeavy() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> out = CtHeader();
        std::vector<uint8_t> item;
        Append(item, 0x0008, 0x1150, "UI", "1.2.840.10008.5.1.4.1.1.481.3");
        Append(item, 0x0008, 0x1155, "UI", "1.2.826.0.1.3680043.2.1125.4.987654321");
        Append(item, 0x3006, 0x0026, "LO", "Structure name");
        Append(item, 0x3006, 0x0050, "DS", "12.5\\-33.25\\100\\12.75\\-33.5\\100\\13\\-34\\100");
        Append(item, 0x0020, 0x000E, "UI", "1.2.826.0.1.3680043.2.1125.3.9");
        while (out.size() < (1u << 20)) out.insert(out.end(), item.begin(), item.end());
        return out;
    }();
    return bytes;
}

void Scan(benchmark::State& state, const std::vector<uint8_t>& bytes) {
    const auto n = static_cast<int32_t>(bytes.size());
    for (auto _ : state) {
        qv::TDicom record;
        record.CheckDicomFile(bytes.data(), n);
        record.GetHeaderInfo(bytes.data(), n);
        benchmark::DoNotOptimize(record.Rows);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

// The floor: one memchr pass over every byte, counting one byte value.
void PlainPass(benchmark::State& state, const std::vector<uint8_t>& bytes) {
    const uint8_t* end = bytes.data() + bytes.size();
    for (auto _ : state) {
        size_t hits = 0;
        for (const uint8_t* p = bytes.data();
             (p = static_cast<const uint8_t*>(std::memchr(p, 0xFF, end - p))); ++p)
            ++hits;
        benchmark::DoNotOptimize(hits);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_ScanHeaderHeavy(benchmark::State& state) {
    Scan(state, HeaderHeavy());
}
void BM_ScanCt512(benchmark::State& state) {
    Scan(state, Ct512());
}
// The scan of a CT template's bytes up to its pixel data: what a writer that
// reads each template's header once needs, next to the whole file above.
void BM_ScanCtHeaderOnly(benchmark::State& state) {
    static const std::vector<uint8_t> header = CtHeader();
    Scan(state, header);
}
void BM_MemchrHeaderHeavy(benchmark::State& state) {
    PlainPass(state, HeaderHeavy());
}
void BM_MemchrCt512(benchmark::State& state) {
    PlainPass(state, Ct512());
}

// Pixel access on the CT slice from a file in the page cache, rescaled.
void BM_GetDataCt512(benchmark::State& state) {
    const auto path = std::filesystem::temp_directory_path() / "quorvane-bench-ct512.dcm";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(Ct512().data(), 1, Ct512().size(), f);
        std::fclose(f);
    }
    qv::TDicom record;
    record.GetFileInfo(path.string());
    std::vector<int32_t> values(512 * 512);
    for (auto _ : state) {
        record.GetData(values.data(), values.size(), true);
        benchmark::DoNotOptimize(values.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * record.PixelDataLength);
    std::filesystem::remove(path);
}

// What the import does per template: detect and scan a file in the page
// cache, reading only what the scan looks at (keep_whole 0: its header and
// what follows its samples) or the whole file (1: what a caller that keeps the
// bytes pays).
void BM_GetFileInfoCt512(benchmark::State& state) {
    const bool keep_whole = state.range(0) != 0;
    const auto path = std::filesystem::temp_directory_path() / "quorvane-bench-info-ct512.dcm";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(Ct512().data(), 1, Ct512().size(), f);
        std::fclose(f);
    }
    std::vector<uint8_t> image;
    for (auto _ : state) {
        qv::TDicom record;
        record.GetFileInfo(path.string(), keep_whole ? &image : nullptr);
        benchmark::DoNotOptimize(record.PixelDataPos);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Ct512().size()));
    std::filesystem::remove(path);
}

BENCHMARK(BM_ScanHeaderHeavy);
BENCHMARK(BM_MemchrHeaderHeavy);
BENCHMARK(BM_ScanCt512);
BENCHMARK(BM_ScanCtHeaderOnly);
BENCHMARK(BM_GetFileInfoCt512)->ArgName("keep_whole")->Arg(0)->Arg(1);
BENCHMARK(BM_MemchrCt512);
BENCHMARK(BM_GetDataCt512);

}  // namespace bench_dicom

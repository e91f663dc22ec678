/*
 * Compares the float bytes of a volume with the memory available and words the refusal.
 * CheckVolumeMemory throws the text VolumeMemoryProblem returns, which asks the system anew for a
 * volume that is not empty. Nothing is reserved, so the answer holds only for the moment of the
 * call.
 */
#include "series/memory_budget.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace qv {

namespace {
constexpr uint64_t kMiB = uint64_t{1} << 20;

uint64_t PhysicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    // With no figure to go by, the limit becomes the largest value, so that no volume is refused
    // for want of one.
    if (pages <= 0 || page_size <= 0) return UINT64_MAX;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

// Float bytes of a volume, saturating instead of wrapping.
uint64_t VolumeBytes(int64_t columns, int64_t rows, int64_t slices) {
    if (columns <= 0 || rows <= 0 || slices <= 0) return 0;
    // Starting from 4 bytes per float, 512 x 512 x 200 gives 209715200 bytes, which is 200 MiB.
    uint64_t bytes = sizeof(float);
    for (const int64_t extent : {columns, rows, slices}) {
        // Without this check a huge claimed size could wrap round to a small number and seem to
        // fit.
        if (__builtin_mul_overflow(bytes, static_cast<uint64_t>(extent), &bytes)) return UINT64_MAX;
    }
    return bytes;
}
}  // namespace

uint64_t AvailableMemoryBytes() {
    if (FILE* meminfo = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, meminfo)) {
            unsigned long long kib = 0;
            // Lines with another label leave the count at 0 and are passed over. The kernel's kB
            // here are units of 1024 bytes.
            if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
                std::fclose(meminfo);
                return static_cast<uint64_t>(kib) * 1024;
            }
        }
        std::fclose(meminfo);
    }
    return PhysicalMemoryBytes();
}

std::string VolumeBytesText(int64_t columns, int64_t rows, int64_t slices) {
    const uint64_t bytes = VolumeBytes(columns, rows, slices);
    return std::to_string(columns) + " x " + std::to_string(rows) + " x " + std::to_string(slices) + " (" +
           std::to_string((bytes + kMiB - 1) / kMiB) + " MiB)";
}

std::string VolumeMemoryProblem(const std::string& name, int64_t columns, int64_t rows, int64_t slices) {
    const uint64_t bytes = VolumeBytes(columns, rows, slices);
    if (bytes == 0) return {};
    const uint64_t available = AvailableMemoryBytes();
    if (bytes <= available) return {};
    return name + ": a volume of " + VolumeBytesText(columns, rows, slices) + " is more than the " +
           std::to_string(available / kMiB) + " MiB of memory available";
}

void CheckVolumeMemory(const std::string& name, int64_t columns, int64_t rows, int64_t slices) {
    if (std::string problem = VolumeMemoryProblem(name, columns, rows, slices); !problem.empty())
        throw std::runtime_error(problem);
}

}  // namespace qv

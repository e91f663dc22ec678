#include "app/volume.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

namespace qv {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// Fresh anonymous memory reads as zero and costs nothing until it is touched,
// so a volume needs no zeroing pass at any size. From the huge page size on,
// the mapping is aligned to it, so that a system that backs every mapping with
// huge pages can back all of it. The volume does not ask for huge pages
// itself: a free huge page is often one the kernel has handed back to the
// virtual machine's host, and the first touch of each then waits for the host;
// on such machines the first import of a 300-slice series took up to 1.5 s
// with them and under 0.45 s without. Only a load repeated at once, which
// finds the huge pages just freed, was faster with them.
float* MapZeroed(size_t bytes, size_t& mapped_bytes) {
    if (bytes < kHugePage) {
        const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t rounded = (bytes + page - 1) / page * page;
        void* raw = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) throw std::bad_alloc();
        mapped_bytes = rounded;
        return static_cast<float*>(raw);
    }
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* raw =
        mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t tail = aligned + rounded;
    const uintptr_t end = start + rounded + kHugePage;
    if (end > tail) munmap(reinterpret_cast<void*>(tail), end - tail);
    mapped_bytes = rounded;
    return reinterpret_cast<float*>(aligned);
}

}  // namespace

void Volume::Build(int32_t columns, int32_t rows, int32_t slices) {
    Free();
    // A volume may have no voxels (an import that accepted no file has 0 slices)
    // and still keep its row and column counts.
    const int32_t c = std::max(columns, 0), r = std::max(rows, 0), s = std::max(slices, 0);
    const size_t count = static_cast<size_t>(c) * static_cast<size_t>(r) * static_cast<size_t>(s);
    if (count > 0) {
        if (count > SIZE_MAX / 2 / sizeof(float)) throw std::bad_alloc();
        const size_t bytes = count * sizeof(float);
        voxels_ = MapZeroed(bytes, mapped_bytes_);
        known_zero_ = true;
    }
    columns_ = c;
    rows_ = r;
    slices_ = s;
}

void Volume::Clear() {
    if (voxels_ && !known_zero_) std::fill_n(voxels_, VoxelCount(), 0.0f);
    known_zero_ = voxels_ != nullptr;
}

void Volume::Free() {
    if (voxels_) munmap(voxels_, mapped_bytes_);
    voxels_ = nullptr;
    mapped_bytes_ = 0;
    known_zero_ = false;
    columns_ = rows_ = slices_ = 0;
}

void Volume::Swap(Volume& other) noexcept {
    std::swap(voxels_, other.voxels_);
    std::swap(mapped_bytes_, other.mapped_bytes_);
    std::swap(known_zero_, other.known_zero_);
    std::swap(columns_, other.columns_);
    std::swap(rows_, other.rows_);
    std::swap(slices_, other.slices_);
}

}  // namespace qv

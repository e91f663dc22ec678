#include "app/mapped_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>
#include <utility>

namespace qv {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// From the huge page size on, the mapping is aligned to it, so that a system
// that backs every mapping with huge pages can back all of it. The memory
// does not ask for huge pages itself: a free huge page is often one the
// kernel has handed back to the virtual machine's host, and the first touch
// of each then waits for the host; on such machines the first import of a
// 300-slice series took up to 1.5 s with them and under 0.45 s without. Only
// a load repeated at once, which finds the huge pages just freed, was faster
// with them.
void* MapZeroed(size_t bytes, size_t& mapped_bytes) {
    if (bytes < kHugePage) {
        const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t rounded = (bytes + page - 1) / page * page;
        void* raw = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) throw std::bad_alloc();
        mapped_bytes = rounded;
        return raw;
    }
    if (bytes > SIZE_MAX / 2) throw std::bad_alloc();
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
    // A volume this large is written whole at once: its pages are made in one
    // call rather than one fault each, which on a virtual machine took a third
    // of the time of a 1,000-slice load. Where the call is not known, the
    // pages come as they are touched.
    madvise(reinterpret_cast<void*>(aligned), rounded, MADV_POPULATE_WRITE);
    return reinterpret_cast<void*>(aligned);
}

}  // namespace

MappedMemory::MappedMemory(size_t bytes) : bytes_(bytes) {
    if (bytes > 0) data_ = MapZeroed(bytes, mapped_bytes_);
}

MappedMemory::~MappedMemory() {
    if (data_) munmap(data_, mapped_bytes_);
}

MappedMemory::MappedMemory(MappedMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)),
      mapped_bytes_(std::exchange(other.mapped_bytes_, 0)) {}

MappedMemory& MappedMemory::operator=(MappedMemory&& other) noexcept {
    if (this != &other) {
        if (data_) munmap(data_, mapped_bytes_);
        data_ = std::exchange(other.data_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
        mapped_bytes_ = std::exchange(other.mapped_bytes_, 0);
    }
    return *this;
}

AddressReservation::AddressReservation(size_t bytes) {
    if (bytes == 0) return;
    void* raw = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    data_ = raw;
    bytes_ = bytes;
}

AddressReservation::~AddressReservation() {
    if (data_) munmap(data_, bytes_);
}

}  // namespace qv

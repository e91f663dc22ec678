// Zeroed memory straight from the system, for the window's large volumes.
#pragma once

#include <cstddef>

namespace qv {

// `bytes` of fresh anonymous memory, which reads as zero and costs nothing
// until it is touched; throws std::bad_alloc when it cannot be had.
class MappedMemory {
public:
    MappedMemory() = default;
    explicit MappedMemory(size_t bytes);
    ~MappedMemory();
    MappedMemory(MappedMemory&& other) noexcept;
    MappedMemory& operator=(MappedMemory&& other) noexcept;

    void* Data() const { return data_; }
    size_t Bytes() const { return bytes_; }  // asked for, not rounded

private:
    void* data_ = nullptr;
    size_t bytes_ = 0;
    size_t mapped_bytes_ = 0;  // the length of the mapping
};

// Address space set aside and never used: no memory, only the room in the
// process's address space; throws std::bad_alloc when there is none.
class AddressReservation {
public:
    AddressReservation() = default;
    explicit AddressReservation(size_t bytes);
    ~AddressReservation();
    AddressReservation(const AddressReservation&) = delete;
    AddressReservation& operator=(const AddressReservation&) = delete;

private:
    void* data_ = nullptr;
    size_t bytes_ = 0;
};

}  // namespace qv

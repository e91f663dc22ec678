// Reads the first volume of a single-file NIfTI volume in two steps, so that
// a caller can refuse a file before it changes anything of its own:
//   1. the constructor opens the file, reads and checks the header (and, for a
//      compressed file, inflates the voxels, so corrupt data is found here);
//   2. ReadVolume converts the voxels slice by slice into rows the caller owns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "nifti/nifti_header.h"

namespace qv {

class NiftiSource;

// Bytes taken straight from the system, in huge pages where it offers them: a
// fresh 100 MB buffer then costs a few dozen page faults instead of 25,000.
class LargeBuffer {
public:
    LargeBuffer() = default;
    explicit LargeBuffer(size_t size);  // throws std::bad_alloc
    ~LargeBuffer();
    LargeBuffer(LargeBuffer&& other) noexcept;
    LargeBuffer& operator=(LargeBuffer&& other) noexcept;
    uint8_t* get() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    uint8_t* data_ = nullptr;
    size_t mapped_ = 0;
};

class NiftiReader {
public:
    // Throws NiftiError with a one-line message when the file is refused.
    explicit NiftiReader(const std::string& path);
    ~NiftiReader();
    NiftiReader(const NiftiReader&) = delete;
    NiftiReader& operator=(const NiftiReader&) = delete;

    const NiftiHeader& Header() const { return header_; }
    int64_t FileSize() const { return file_size_; }  // on disk, compressed or not
    bool Compressed() const { return compressed_; }

    // Where the `columns` floats of row `row` (as counted in the file) of slice
    // `slice` go.
    using RowTarget = std::function<float*(int32_t slice, int32_t row)>;
    // Runs as each slice begins.
    using SliceStarted = std::function<void(int32_t slice)>;

    // Converts every voxel of the first volume. Voxels the file does not hold
    // (a short file) convert as stored 0, which gives the intercept. Call once.
    void ReadVolume(const RowTarget& target, const SliceStarted& slice_started = {});

    // Closes the file (the destructor does it too).
    void Close();

private:
    // The next `size` voxel bytes, zero where the file has ended.
    const uint8_t* NextBytes(size_t size);

    std::string path_;
    NiftiHeader header_;
    int64_t file_size_ = 0;
    bool compressed_ = false;
    std::unique_ptr<NiftiSource> source_;
    LargeBuffer buffer_;  // a compressed file's voxels, or one chunk of a plain file's
    size_t buffer_size_ = 0;
    size_t consumed_ = 0;  // bytes of buffer_ handed out (compressed files)
    bool read_ = false;
};

}  // namespace qv

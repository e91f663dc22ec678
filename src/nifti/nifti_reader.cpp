#include "nifti/nifti_reader.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "nifti/nifti_convert.h"
#include "nifti/nifti_source.h"

namespace qv {
namespace {

// A plain file is read in pieces of whole rows of about this size, so the
// bytes are still in cache when they are converted.
constexpr size_t kChunkBytes = 256 * 1024;
// Inflating this far past a compressed file's first volume reaches the end of
// most 3-D files, where zlib checks the data's CRC.
constexpr uint64_t kTrailerLookahead = 64 * 1024;

// Zeroes what the file did not supply, from the first incomplete voxel on.
void ZeroMissing(uint8_t* bytes, size_t supplied, size_t size, int bytes_per_voxel) {
    const size_t whole = supplied - supplied % static_cast<size_t>(bytes_per_voxel);
    std::memset(bytes + whole, 0, size - whole);
}

}  // namespace

LargeBuffer::LargeBuffer(size_t size) {
    constexpr size_t kHugePage = size_t{2} << 20;
    const size_t mapped = (std::max<size_t>(size, 1) + kHugePage - 1) / kHugePage * kHugePage;
    void* data = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) throw std::bad_alloc();
    ::madvise(data, mapped, MADV_HUGEPAGE);  // a hint; without it the buffer still works
    data_ = static_cast<uint8_t*>(data);
    mapped_ = mapped;
}

LargeBuffer::~LargeBuffer() {
    if (data_) ::munmap(data_, mapped_);
}

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), mapped_(std::exchange(other.mapped_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
    if (this != &other) {
        if (data_) ::munmap(data_, mapped_);
        data_ = std::exchange(other.data_, nullptr);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

NiftiReader::NiftiReader(const std::string& path) : path_(path) {
    source_ = NiftiSource::Open(path);
    file_size_ = source_->FileSize();
    compressed_ = source_->Compressed();

    uint8_t block[kNifti2HeaderBlock];
    size_t got = source_->Read(block, 4);
    const size_t block_size = got == 4 ? NiftiHeaderBlockSize(block) : 0;
    if (block_size > got) got += source_->Read(block + got, block_size - got);
    header_ = ParseNiftiHeader(block, got, path);
    source_->Skip(static_cast<uint64_t>(header_.voxel_offset - header_.header_block));

    if (compressed_) {
        // Inflate the first volume now: corrupt data is refused before the
        // caller has changed anything.
        buffer_size_ = static_cast<size_t>(header_.VolumeBytes());
        try {
            buffer_ = LargeBuffer(buffer_size_);
        } catch (const std::bad_alloc&) {
            throw NiftiError(path + ": not enough memory to inflate " + std::to_string(buffer_size_) +
                             " bytes");
        }
        const size_t supplied = source_->Read(buffer_.get(), buffer_size_);
        ZeroMissing(buffer_.get(), supplied, buffer_size_, header_.bytes_per_voxel);
        source_->Skip(kTrailerLookahead);
        source_.reset();
    }
}

NiftiReader::~NiftiReader() = default;

void NiftiReader::Close() {
    source_.reset();
    buffer_ = LargeBuffer();
}

const uint8_t* NiftiReader::NextBytes(size_t size) {
    if (compressed_) {
        const uint8_t* bytes = buffer_.get() + consumed_;
        consumed_ += size;
        return bytes;
    }
    const size_t supplied = source_->Read(buffer_.get(), size);
    if (supplied < size) ZeroMissing(buffer_.get(), supplied, size, header_.bytes_per_voxel);
    return buffer_.get();
}

void NiftiReader::ReadVolume(const RowTarget& target, const SliceStarted& slice_started) {
    if (read_ || (!compressed_ && !source_) || (compressed_ && !buffer_)) {
        throw NiftiError(path_ + ": the voxels have already been read");
    }
    read_ = true;
    const NiftiRowConverter convert = NiftiConverterFor(header_.datatype, header_.big_endian);
    const size_t row_bytes =
        static_cast<size_t>(header_.columns) * static_cast<size_t>(header_.bytes_per_voxel);
    const int32_t rows_per_chunk = static_cast<int32_t>(
        std::clamp<size_t>(kChunkBytes / row_bytes, 1, static_cast<size_t>(header_.rows)));
    if (!compressed_) buffer_ = LargeBuffer(row_bytes * static_cast<size_t>(rows_per_chunk));

    for (int32_t z = 0; z < header_.slices; ++z) {
        if (slice_started) slice_started(z);
        for (int32_t y0 = 0; y0 < header_.rows; y0 += rows_per_chunk) {
            const int32_t count = std::min(rows_per_chunk, header_.rows - y0);
            const uint8_t* bytes = NextBytes(row_bytes * static_cast<size_t>(count));
            for (int32_t r = 0; r < count; ++r) {
                convert(bytes + row_bytes * static_cast<size_t>(r), target(z, y0 + r),
                        static_cast<size_t>(header_.columns), header_.slope, header_.intercept);
            }
        }
    }
    NiftiConversionDone();
}

}  // namespace qv

/*
 * Opens a volume, refuses it from the header and file size where they already rule it out, then
 * hands out its voxels as converted floats or raw bytes. A plain file keeps source_ open and is
 * read on request. A compressed one is either inflated whole into buffer_, after which source_ is
 * dropped, or streamed slice by slice, with next_slice_ marking how far the stream has gone. The
 * read methods tell from compressed_, source_, buffer_ and next_slice_ what can still be read, and
 * refuse the rest with NiftiError.
 */
#include "nifti/nifti_reader.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "nifti/nifti_convert.h"
#include "nifti/nifti_files.h"
#include "nifti/nifti_source.h"

namespace qv {
namespace {

// A plain file is read in pieces of whole rows of about this size, so the
// bytes are still in cache when they are converted.
constexpr size_t kChunkBytes = 256 * 1024;
// Inflating this far past a compressed file's first volume reaches the end of
// most 3-D files, where zlib checks the data's CRC.
constexpr uint64_t kTrailerLookahead = 64 * 1024;
constexpr size_t kHugePage = size_t{2} << 20;

// Rounds up to whole 2 MiB pages: 2 MiB stays 2 MiB, and one byte more becomes 4 MiB. Size 0
// counts as 1, because mmap refuses a length of zero.
size_t MappedSize(size_t size) {
    return (std::max<size_t>(size, 1) + kHugePage - 1) / kHugePage * kHugePage;
}

std::string Number(uint64_t value) {
    return std::to_string(value);
}

std::string Bytes(uint64_t count) {
    return Number(count) + (count == 1 ? " byte" : " bytes");
}

std::string SizeText(const NiftiHeader& h) {
    return Number(h.columns) + " x " + Number(h.rows) + " x " + Number(h.slices);
}

// Stops at UINT64_MAX instead of wrapping, so an absurd header yields a need that exceeds the
// file's size, not a small number that would pass CheckSize.
uint64_t SaturatingProduct(uint64_t a, uint64_t b) {
    uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

uint64_t SaturatingSum(uint64_t a, uint64_t b) {
    uint64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// "its 4 x 3 x 2 volume needs 48 voxel bytes from byte 352"; of a 4-D file
// read in part, "volume 2 of its 4 x 3 x 2 x 5 series needs 48 voxel bytes
// from byte 400".
std::string NeedText(const NiftiHeader& h, const NiftiVolumes& v) {
    // The first chosen byte, counted from the start of the file: with 48-byte volumes at
    // voxel_offset 352, first = 1 gives 352 + 48 = 400.
    const uint64_t from = SaturatingSum(
        static_cast<uint64_t>(h.voxel_offset),
        SaturatingProduct(static_cast<uint64_t>(v.first), static_cast<uint64_t>(h.VolumeBytes())));
    const uint64_t bytes =
        SaturatingProduct(static_cast<uint64_t>(v.count), static_cast<uint64_t>(h.VolumeBytes()));
    std::string what = "its " + SizeText(h) + " volume";
    if (h.volumes > 1) {
        const std::string series = "its " + SizeText(h) + " x " + Number(h.volumes) + " series";
        // v.first counts from 0 and the message from 1: first 1 with count 3 reads "volumes 2 to
        // 4".
        what = v.count == 1
                   ? "volume " + Number(v.first + 1) + " of " + series
                   : "volumes " + Number(v.first + 1) + " to " + Number(v.first + v.count) + " of " + series;
    }
    return what + " needs " + Number(bytes) + " voxel bytes from byte " + Number(from);
}

// The header's vox_offset for a message; the parse caps offsets past any file.
std::string VoxOffsetText(const NiftiHeader& h) {
    // At the cap the number is only a lower bound of what the file says, hence "or more".
    return h.voxel_offset >= kFarVoxelOffset ? "vox_offset " + Number(h.voxel_offset) + " or more"
                                             : "vox_offset " + Number(h.voxel_offset);
}

}  // namespace

LargeBuffer::LargeBuffer(size_t size) {
    const size_t mapped = MappedSize(size);
    void* data = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap signals failure with MAP_FAILED, not null. The members are set only after this test, so
    // a failed mapping is never kept.
    if (data == MAP_FAILED) throw std::bad_alloc();
    ::madvise(data, mapped, MADV_HUGEPAGE);  // a hint; without it the buffer still works
    data_ = static_cast<uint8_t*>(data);
    mapped_ = mapped;
}

// Does nothing while the request fits the pages already mapped. When it doesn't, the mapping may
// move, so a pointer taken from get() earlier must be fetched again.
void LargeBuffer::Grow(size_t size) {
    if (!data_) {
        *this = LargeBuffer(size);
        return;
    }
    const size_t mapped = MappedSize(size);
    if (mapped <= mapped_) return;
    // The kernel moves the mapping, so the bytes held come along without a second buffer beside
    // the first. On failure the old mapping stays as it was, and data_ and mapped_ still describe
    // it.
    void* data = ::mremap(data_, mapped_, mapped, MREMAP_MAYMOVE);
    if (data == MAP_FAILED) throw std::bad_alloc();
    ::madvise(data, mapped, MADV_HUGEPAGE);
    data_ = static_cast<uint8_t*>(data);
    mapped_ = mapped;
}

LargeBuffer::~LargeBuffer() {
    if (data_) ::munmap(data_, mapped_);
}

// The source is left null with size 0, so its destructor unmaps nothing and the pages keep one
// owner.
LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), mapped_(std::exchange(other.mapped_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
    // Without this test, assigning a buffer to itself would unmap the very pages it is to keep.
    if (this != &other) {
        if (data_) ::munmap(data_, mapped_);
        data_ = std::exchange(other.data_, nullptr);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

NiftiReader::NiftiReader(const std::string& path, const HeaderCheck& check, bool inflate_at_open,
                         NiftiVolumes volumes)
    : path_(path) {
    OpenedNifti opened = OpenNiftiFiles(path);
    header_ = opened.header;
    source_ = std::move(opened.voxels);
    path_ = source_->Path();  // what is said of the voxels names the file that holds them (a pair's .img)
    stream_at_ = opened.stream_at;
    file_size_ = source_->FileSize();
    compressed_ = source_->Compressed();

    // Must come before the size checks: ChosenStart and ChosenBytes cast first and count to
    // unsigned, where a negative value would become a huge one.
    CheckVolumes(volumes);
    volumes_ = volumes;

    // Everything that the file's size rules out is refused from the header,
    // before any memory is taken for the volume or any stream is inflated.
    CheckSize();
    // The check sees a reader whose header, volumes and sizes are set but whose voxels are
    // untouched. If it throws, construction ends here and the members release the file.
    if (check) check(*this);
    if (compressed_) {
        // This goes to the first voxel of the file, not of the chosen volumes. The volumes before
        // those are skipped only when reading starts, which is what lets SelectVolumes still
        // change the choice.
        SkipToVoxels();
        if (inflate_at_open) InflateVoxels();
    } else {
        source_->Skip(static_cast<uint64_t>(header_.voxel_offset - stream_at_));
    }
}

void NiftiReader::CheckVolumes(NiftiVolumes volumes) const {
    // The sum is taken in 64 bits, since first + count can exceed int32_t. The message names the
    // last volume asked for, counted from 1: first 4 with count 2 in a file of 5 gives "not volume
    // 6".
    if (volumes.first < 0 || volumes.count < 1 || int64_t{volumes.first} + volumes.count > header_.volumes) {
        throw NiftiError(path_ + ": holds " + Number(header_.volumes) +
                         (header_.volumes == 1 ? " volume" : " volumes") + ", not volume " +
                         std::to_string(int64_t{volumes.first} + volumes.count));
    }
}

void NiftiReader::SelectVolumes(NiftiVolumes volumes) {
    // A filled buffer_ holds the volumes chosen before, and a stream with next_slice_ above 0 has
    // already passed some slices, so neither can serve a new choice.
    if (read_ || buffer_ || next_slice_ > 0)
        throw NiftiError(path_ + ": the voxels have already been read in part");
    CheckVolumes(volumes);
    const NiftiVolumes kept = volumes_;
    // CheckSize judges volumes_, so the new choice has to be in place first. If it is refused, the
    // old one is put back and the reader stays usable.
    volumes_ = volumes;
    try {
        CheckSize();
    } catch (...) {
        volumes_ = kept;
        throw;
    }
}

// Counted from the first voxel, not from the start of the file; CheckSize adds voxel_offset where
// it needs a file position.
uint64_t NiftiReader::ChosenStart() const {
    return SaturatingProduct(static_cast<uint64_t>(volumes_.first),
                             static_cast<uint64_t>(header_.VolumeBytes()));
}

uint64_t NiftiReader::ChosenBytes() const {
    return SaturatingProduct(static_cast<uint64_t>(volumes_.count),
                             static_cast<uint64_t>(header_.VolumeBytes()));
}

// supplied counts only bytes of the chosen volumes and must not exceed their need, because the
// difference is unsigned. Callers pass 0 when the data ends before those volumes begin. With 48
// needed and 40 supplied the message says 8 bytes are missing.
void NiftiReader::Missing(uint64_t supplied, const std::string& held_by) const {
    const uint64_t needed = ChosenBytes();
    throw NiftiError(path_ + ": cut short: " + NeedText(header_, volumes_) + ", " + held_by + " holds " +
                     Number(supplied) + " (" + Bytes(needed - supplied) + " missing)");
}

// For a plain file the answer is exact. For a compressed one it is only an upper bound: passing
// means the voxels could fit, and a stream that ends early is found while inflating.
void NiftiReader::CheckSize() const {
    const uint64_t needed = ChosenBytes();
    const auto offset = static_cast<uint64_t>(header_.voxel_offset);
    const uint64_t start = SaturatingSum(offset, ChosenStart());  // of the chosen volumes
    const auto size = static_cast<uint64_t>(file_size_);
    if (!compressed_) {
        if (offset > size) {
            throw NiftiError(path_ + ": " + VoxOffsetText(header_) + " lies past the end of the file (" +
                             Number(size) + " bytes): all " + Number(needed) + " voxel bytes of its " +
                             SizeText(header_) + " volume are missing");
        }
        // start > size is tested first because size - start would wrap. A 420-byte file whose
        // volume needs 48 bytes from byte 400 supplies 20, so 28 are missing.
        if (start > size || size - start < needed) Missing(start > size ? 0 : size - start, "the file");
        return;
    }
    // No deflate stream inflates to more than kMaxDeflateRatio times its size.
    const uint64_t most = SaturatingProduct(size, kMaxDeflateRatio);
    const std::string limit = "at most " + Number(most) + " bytes from " + Number(size) +
                              " compressed bytes, deflate's limit being " + Number(kMaxDeflateRatio) +
                              " to 1";
    // A 100-byte file can inflate to at most 103,200 bytes, so an offset from there on leaves no
    // room for even one voxel byte.
    if (offset >= most) {
        throw NiftiError(path_ + ": " + VoxOffsetText(header_) + " lies past anything the file can hold (" +
                         limit + "): all " + Number(needed) + " voxel bytes of its " + SizeText(header_) +
                         " volume are missing");
    }
    // The chosen volumes may start beyond the limit, and then end - most also counts bytes before
    // them; the minimum keeps the figure within what they need.
    if (const uint64_t end = SaturatingSum(start, needed); end > most) {
        throw NiftiError(path_ + ": cut short: " + NeedText(header_, volumes_) +
                         ", more than the file can hold (" + limit + "; at least " +
                         Bytes(std::min(end - most, needed)) + " missing)");
    }
}

void NiftiReader::SkipToVoxels() {
    // Reading the header has already taken the stream to stream_at_, so only the rest of the way
    // is skipped. The same base is added back below to report the stream's whole length.
    const auto gap = static_cast<uint64_t>(header_.voxel_offset - stream_at_);
    if (const uint64_t skipped = source_->Skip(gap); skipped < gap) {
        throw NiftiError(path_ + ": " + VoxOffsetText(header_) +
                         " lies past the end of the data (the stream inflates to " +
                         Number(static_cast<uint64_t>(stream_at_) + skipped) + " bytes): all " +
                         Number(static_cast<uint64_t>(header_.VolumeBytes())) + " voxel bytes of its " +
                         SizeText(header_) + " volume are missing");
    }
}

void NiftiReader::Inflate() {
    if (!compressed_ || buffer_) return;
    // The stream only runs forward: once slices have been taken from it, they can't be had again
    // for a whole buffer.
    if (!source_ || next_slice_ > 0) throw NiftiError(path_ + ": the voxels have already been read in part");
    InflateVoxels();
}

void NiftiReader::InflateVoxels() {
    // The volumes before the chosen ones are inflated and dropped.
    if (const uint64_t skipped = source_->Skip(ChosenStart()); skipped < ChosenStart())
        Missing(0, "the compressed stream");
    // The buffer grows with what the stream really holds, up to the volumes.
    const auto needed = static_cast<size_t>(ChosenBytes());
    // Expects the stream at the file's first voxel, as SkipToVoxels leaves it, plus the skip
    // above. capacity never exceeds needed, so no byte past the chosen volumes lands in the
    // buffer.
    size_t capacity = std::min(needed, kNiftiFirstInflateBytes);
    size_t supplied = 0;
    for (;;) {
        try {
            buffer_.Grow(capacity);
        } catch (const std::bad_alloc&) {
            throw NiftiError(path_ + ": out of memory: cannot hold " + Number(capacity) +
                             " bytes of inflated voxels (its " + SizeText(header_) + " volume needs " +
                             Number(needed) + ")");
        }
        supplied += source_->Read(buffer_.get() + supplied, capacity - supplied);
        // A short read means the stream has ended; a full one at capacity == needed means
        // everything is there.
        if (supplied < capacity || capacity == needed) break;
        // Doubles while that stays below needed, then takes needed itself: 10 MiB goes 4, 8, 10.
        // Comparing by subtraction keeps 2 * capacity from overflowing.
        capacity = needed - capacity > capacity ? 2 * capacity : needed;
    }
    if (supplied < needed) Missing(supplied, "the compressed stream");
    buffer_size_ = needed;
    source_->Skip(kTrailerLookahead);  // reaches the CRC check of most files
    // From here buffer_ alone serves the reads, and the file is closed.
    source_.reset();
}

// Defined here because the header only forward-declares NiftiSource, and destroying its unique_ptr
// needs the complete type.
NiftiReader::~NiftiReader() = default;

// With both source_ and buffer_ gone, later reads fail their state tests and throw NiftiError.
void NiftiReader::Close() {
    source_.reset();
    buffer_ = LargeBuffer();
}

// Compressed voxels are handed out in place, advancing consumed_. A plain file's bytes overwrite
// the start of buffer_, so the pointer lasts until the next call, and size must fit the chunk
// ReadVolume allocated.
const uint8_t* NiftiReader::NextBytes(size_t size) {
    if (compressed_) {
        const uint8_t* bytes = buffer_.get() + consumed_;
        consumed_ += size;
        return bytes;
    }
    if (source_->Read(buffer_.get(), size) < size) {
        throw NiftiError(path_ + ": cut short while it was read: " + NeedText(header_, volumes_) +
                         ", which the file no longer holds");
    }
    return buffer_.get();
}

void NiftiReader::ReadVolume(const RowTarget& target, const SliceStarted& slice_started) {
    // A compressed file left alone at opening is inflated now, provided no slice has been streamed
    // from it.
    if (!read_ && compressed_ && !buffer_ && source_ && next_slice_ == 0) InflateVoxels();
    if (read_ || (!compressed_ && !source_) || (compressed_ && !buffer_)) {
        throw NiftiError(path_ + ": the voxels have already been read");
    }
    // Set before any row is converted: if target or a read throws halfway, the position has
    // already moved, and a second call would start in the wrong place.
    read_ = true;
    const NiftiRowConverter convert = NiftiConverterFor(header_.datatype, header_.big_endian);
    const size_t row_bytes =
        static_cast<size_t>(header_.columns) * static_cast<size_t>(header_.bytes_per_voxel);
    if (!compressed_ && ChosenStart() > 0 && source_->Skip(ChosenStart()) < ChosenStart())
        Missing(0, "the file");
    // Rows of 512 two-byte voxels take 1,024 bytes, giving 256 rows a chunk. A row longer than
    // kChunkBytes still gets a chunk of one, and a chunk never spans two slices.
    const int32_t rows_per_chunk = static_cast<int32_t>(
        std::clamp<size_t>(kChunkBytes / row_bytes, 1, static_cast<size_t>(header_.rows)));
    if (!compressed_) {
        const size_t chunk = row_bytes * static_cast<size_t>(rows_per_chunk);
        try {
            buffer_ = LargeBuffer(chunk);
        } catch (const std::bad_alloc&) {
            throw NiftiError(path_ + ": out of memory: cannot hold " + Number(chunk) + " bytes of voxels");
        }
    }

    for (int32_t z = 0; z < header_.slices; ++z) {
        if (slice_started) slice_started(z);
        for (int32_t y0 = 0; y0 < header_.rows; y0 += rows_per_chunk) {
            // The last chunk of a slice takes what is left: 600 rows at 256 a chunk go as 256, 256
            // and 88.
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

void NiftiReader::ReadSlice(int32_t slice, int32_t volume, const RowTarget& target) {
    // A slice is read to be used at once: its floats stay in the caches.
    const NiftiRowConverter convert =
        NiftiConverterFor(header_.datatype, header_.big_endian, NiftiStores::kCached);
    const size_t row_bytes =
        static_cast<size_t>(header_.columns) * static_cast<size_t>(header_.bytes_per_voxel);
    // The whole slice is fetched before target is first called, so a refused or short read leaves
    // the caller's rows untouched.
    const uint8_t* bytes = SliceBytes(slice, volume);
    for (int32_t r = 0; r < header_.rows; ++r)
        convert(bytes + row_bytes * static_cast<size_t>(r), target(slice, r),
                static_cast<size_t>(header_.columns), header_.slope, header_.intercept);
    NiftiConversionDone();
}

const uint8_t* NiftiReader::SliceBytes(int32_t slice, int32_t volume) {
    // Slices are counted over every volume of the file from the first.
    const int64_t index = int64_t{volume} * header_.slices + slice;
    // With 10 slices a volume, slice 3 of volume 2 has index 23. If volume 2 is the first chosen,
    // first_chosen is 20, and the slice lies 3 slices into buffer_.
    const int64_t first_chosen = int64_t{volumes_.first} * header_.slices;
    const int64_t end_chosen = first_chosen + int64_t{volumes_.count} * header_.slices;
    // A slice before next_slice_ has gone by in the stream, so asking for it again fails the test
    // below.
    const bool streaming = compressed_ && !buffer_ && source_ && index >= next_slice_;
    if ((!compressed_ && !source_) || (compressed_ && !buffer_ && !streaming) || slice < 0 ||
        slice >= header_.slices || volume < volumes_.first || volume - volumes_.first >= volumes_.count)
        throw NiftiError(path_ + ": slice " + std::to_string(slice) + " of volume " +
                         std::to_string(volume + 1) + " cannot be read");
    const size_t row_bytes =
        static_cast<size_t>(header_.columns) * static_cast<size_t>(header_.bytes_per_voxel);
    const size_t slice_bytes = row_bytes * static_cast<size_t>(header_.rows);
    const uint8_t* bytes = nullptr;
    if (streaming) {
        // Inflated in slice order: the slices passed over are inflated and dropped.
        const uint64_t gap = slice_bytes * static_cast<uint64_t>(index - next_slice_);
        const uint64_t at = slice_bytes * static_cast<uint64_t>(next_slice_);
        // The bytes of the chosen volumes that the stream held, for a message.
        auto held = [&](uint64_t more) {
            // Bytes of earlier volumes don't count: if the stream ends before start, the chosen
            // volumes got 0.
            const uint64_t start = slice_bytes * static_cast<uint64_t>(first_chosen);
            return at + more > start ? at + more - start : 0;
        };
        if (const uint64_t skipped = source_->Skip(gap); skipped < gap)
            Missing(held(skipped), "the compressed stream");
        uint8_t* buffer = SliceBuffer(slice_bytes);
        if (const size_t supplied = source_->Read(buffer, slice_bytes); supplied < slice_bytes)
            Missing(held(gap + supplied), "the compressed stream");
        // Advanced only after a complete slice, and past any slices skipped to reach it.
        next_slice_ = index + 1;
        // Nothing more is wanted after the last chosen slice, so the file is closed; further slice
        // requests are then refused.
        if (next_slice_ == end_chosen) {
            source_->Skip(kTrailerLookahead);  // reaches the CRC check of most files
            source_.reset();
        }
        bytes = slice_bytes_.get();
    } else if (compressed_) {
        bytes = buffer_.get() + slice_bytes * static_cast<size_t>(index - first_chosen);
    } else {
        uint8_t* buffer = SliceBuffer(slice_bytes);
        // The position is computed from the start of the file for each slice, which is why a plain
        // file's slices can be asked for in any order.
        const size_t supplied = source_->ReadFileAt(
            header_.voxel_offset + static_cast<int64_t>(slice_bytes) * index, buffer, slice_bytes);
        if (supplied < slice_bytes) {
            throw NiftiError(path_ + ": cut short while it was read: " + NeedText(header_, volumes_) +
                             ", which the file no longer holds");
        }
        bytes = slice_bytes_.get();
    }
    return bytes;
}

uint8_t* NiftiReader::SliceBuffer(size_t size) {
    if (size > slice_capacity_) {
        slice_bytes_.reset();  // the old one goes first: never two at once
        slice_bytes_.reset(new uint8_t[size]);
        slice_capacity_ = size;
    }
    return slice_bytes_.get();
}

void NiftiReader::ReadSliceRange(int32_t slice, int32_t volume, size_t offset, uint8_t* dst, size_t size) {
    const size_t slice_bytes = static_cast<size_t>(header_.columns) * static_cast<size_t>(header_.rows) *
                               static_cast<size_t>(header_.bytes_per_voxel);
    // offset is tested before the subtraction, which would otherwise wrap. In a 24-byte slice,
    // offset 20 allows 4 bytes and refuses 5.
    if (compressed_ || !source_ || slice < 0 || slice >= header_.slices || volume < volumes_.first ||
        volume - volumes_.first >= volumes_.count || offset > slice_bytes || size > slice_bytes - offset)
        throw NiftiError(path_ + ": slice " + std::to_string(slice) + " of volume " +
                         std::to_string(volume + 1) + " cannot be read");
    const int64_t index = int64_t{volume} * header_.slices + slice;
    const int64_t at =
        header_.voxel_offset + static_cast<int64_t>(slice_bytes) * index + static_cast<int64_t>(offset);
    // Reads straight into dst without using slice_bytes_, so a pointer from SliceBytes keeps its
    // contents.
    if (source_->ReadFileAt(at, dst, size) < size) {
        throw NiftiError(path_ + ": cut short while it was read: " + NeedText(header_, volumes_) +
                         ", which the file no longer holds");
    }
}

}  // namespace qv

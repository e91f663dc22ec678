// Reads a NIfTI volume (a .nii, .nii.gz or a .hdr/.img pair, see
// nifti_files.h; of a 4-D file, the volumes chosen, by default the first) in
// two steps, so that a caller can refuse a file before it changes anything of
// its own:
//   1. the constructor opens the file, reads and checks the header, checks that
//      the file can hold every voxel the header promises (and, for a compressed
//      file, inflates the voxels, so corrupt or missing data is found here);
//   2. ReadVolume converts the voxels slice by slice into rows the caller owns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nifti/nifti_header.h"

namespace qv {

class NiftiSource;

// Bytes taken straight from the system, in huge pages where it offers them: a
// fresh 100 MB buffer then costs a few dozen page faults instead of 25,000.
class LargeBuffer {
public:
    LargeBuffer() = default;
    explicit LargeBuffer(size_t size);  // throws std::bad_alloc
    // Grows to `size` bytes (never shrinks), keeping the bytes held; throws
    // std::bad_alloc and keeps the buffer as it was when that cannot be had.
    void Grow(size_t size);
    ~LargeBuffer();
    LargeBuffer(LargeBuffer&& other) noexcept;
    LargeBuffer& operator=(LargeBuffer&& other) noexcept;
    uint8_t* get() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    uint8_t* data_ = nullptr;
    size_t mapped_ = 0;
};

// A compressed file's voxels are inflated into a buffer of this size at first,
// doubled as the stream goes on: a header that claims more than the stream
// holds costs no more memory than the stream.
inline constexpr size_t kNiftiFirstInflateBytes = size_t{4} << 20;

// Deflate turns at most this many bytes out of one compressed byte.
inline constexpr uint64_t kMaxDeflateRatio = 1032;

// The volumes of a 4-D file that a reader reads: `count` from `first` (0-based).
struct NiftiVolumes {
    int32_t first = 0;
    int32_t count = 1;
};

class NiftiReader {
public:
    // Runs once the header is known and the file's size can hold its volume,
    // before a compressed file is inflated; throws to refuse the file.
    using HeaderCheck = std::function<void(const NiftiReader&)>;

    // Throws NiftiError with a one-line message when the file is refused:
    // also when it holds fewer voxel bytes than its header's sizes.
    // With inflate_at_open false, a compressed file's voxels are inflated as
    // ReadSlice asks for them in increasing order (or whole by Inflate), and a
    // stream that ends short or is corrupt is found only then.
    // `volumes` beyond the file's are refused like a file cut short.
    explicit NiftiReader(const std::string& path, const HeaderCheck& check = {}, bool inflate_at_open = true,
                         NiftiVolumes volumes = {});
    ~NiftiReader();
    NiftiReader(const NiftiReader&) = delete;
    NiftiReader& operator=(const NiftiReader&) = delete;

    const NiftiHeader& Header() const { return header_; }
    const std::string& Path() const { return path_; }  // the file of the voxels (a pair's .img)
    int64_t FileSize() const { return file_size_; }    // on disk, compressed or not
    bool Compressed() const { return compressed_; }
    const NiftiVolumes& Volumes() const { return volumes_; }

    // Chooses other volumes before any voxel has been read (a compressed file
    // not inflated at opening); refuses volumes the file does not hold.
    void SelectVolumes(NiftiVolumes volumes);

    // Where the `columns` floats of row `row` (as counted in the file) of slice
    // `slice` go.
    using RowTarget = std::function<float*(int32_t slice, int32_t row)>;
    // Runs as each slice begins.
    using SliceStarted = std::function<void(int32_t slice)>;

    // Converts every voxel of the first volume chosen. Call once. Throws NiftiError
    // when a plain file has lost voxel bytes since the constructor checked it.
    void ReadVolume(const RowTarget& target, const SliceStarted& slice_started = {});

    // Converts slice `slice` of the first volume chosen alone, in any order: a plain
    // file's slice is read where it lies into one buffer reused from slice to
    // slice; a compressed file's comes from its inflated voxels, or, when
    // they were not inflated at opening, from the stream (slices in
    // increasing order only, volume after volume).
    // Throws NiftiError when a plain file has lost voxel bytes since it was opened.
    void ReadSlice(int32_t slice, const RowTarget& target) { ReadSlice(slice, volumes_.first, target); }
    // The same for a slice of any volume chosen (`volume` counted in the file).
    void ReadSlice(int32_t slice, int32_t volume, const RowTarget& target);
    // The same slice's voxel bytes as the file stores them (rows of columns
    // voxels, the header's byte order), valid until the next read.
    const uint8_t* SliceBytes(int32_t slice) { return SliceBytes(slice, volumes_.first); }
    const uint8_t* SliceBytes(int32_t slice, int32_t volume);

    // Bytes [offset, offset + size) of a plain file's slice, read into dst
    // where they lie; throws NiftiError for a compressed file, bytes beyond
    // the slice, or a file that has lost them since it was opened.
    void ReadSliceRange(int32_t slice, int32_t volume, size_t offset, uint8_t* dst, size_t size);

    // A compressed file's voxels, inflated now if they were not at opening.
    void Inflate();

    // Closes the file (the destructor does it too).
    void Close();

private:
    // The next `size` voxel bytes.
    const uint8_t* NextBytes(size_t size);
    // Refuses a file whose size cannot hold the chosen volumes where the
    // header puts them (a compressed file: at deflate's highest ratio).
    void CheckSize() const;
    // Refuses volumes the header does not promise.
    void CheckVolumes(NiftiVolumes volumes) const;
    // Where the chosen volumes start in the voxel data, and how many bytes they take.
    uint64_t ChosenStart() const;
    uint64_t ChosenBytes() const;
    // Moves to a compressed file's voxels and inflates them into buffer_,
    // refusing a stream that ends before they do.
    void InflateVoxels();
    void SkipToVoxels();
    [[noreturn]] void Missing(uint64_t supplied, const std::string& held_by) const;

    std::string path_;
    NiftiHeader header_;
    int64_t file_size_ = 0;
    int64_t stream_at_ = 0;  // the byte of the voxel file the stream stood at after the header
    bool compressed_ = false;
    std::unique_ptr<NiftiSource> source_;
    LargeBuffer buffer_;  // a compressed file's voxels, or one chunk of a plain file's
    size_t buffer_size_ = 0;
    size_t consumed_ = 0;  // bytes of buffer_ handed out (compressed files)
    // ReadSlice's buffer (plain files, compressed ones read in order), filled
    // only by reads: it grows without being cleared.
    std::unique_ptr<uint8_t[]> slice_bytes_;
    size_t slice_capacity_ = 0;
    uint8_t* SliceBuffer(size_t size);
    // The next slice of a compressed stream not yet inflated, counted over
    // every volume of the file from the first.
    int64_t next_slice_ = 0;
    NiftiVolumes volumes_;
    bool read_ = false;
};

}  // namespace qv

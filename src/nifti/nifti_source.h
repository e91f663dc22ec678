// The bytes of a NIfTI file as one forward stream: read straight from the
// file, or inflated on the fly when the file is gzip-compressed (recognised by
// its magic bytes, whatever its name). Nothing is written to disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qv {

// Compressed bytes the gzip reader takes from the file at a time.
inline constexpr size_t kGzipInputBytes = 256 * 1024;

// Which library inflates a gzip file: the fastest built in (ISA-L when
// present), or zlib, which tests use as the reference.
enum class GzipInflater { kFastest, kZlib };

class NiftiSource {
public:
    // Opens `path` exactly as given; throws NiftiError when it cannot be opened.
    static std::unique_ptr<NiftiSource> Open(const std::string& path,
                                             GzipInflater inflater = GzipInflater::kFastest);

    // Whether kFastest inflates with ISA-L (else zlib does).
    static bool FastestIsIsal();

    virtual ~NiftiSource();
    NiftiSource(const NiftiSource&) = delete;
    NiftiSource& operator=(const NiftiSource&) = delete;

    const std::string& Path() const { return path_; }
    int64_t FileSize() const { return file_size_; }  // bytes on disk
    virtual bool Compressed() const = 0;

    // Reads up to `size` bytes; fewer only at the end of the data. Read errors
    // and corrupt compressed data throw NiftiError.
    virtual size_t Read(uint8_t* dst, size_t size) = 0;
    // Moves forward `count` bytes, or to the end of the data; returns how far
    // it moved.
    virtual uint64_t Skip(uint64_t count) = 0;
    // Raw bytes of the file from offset, wherever the stream stands; fewer
    // only at its end. Read errors throw NiftiError.
    size_t ReadFileAt(int64_t offset, uint8_t* dst, size_t size);

protected:
    NiftiSource(std::string path, int fd, int64_t file_size);
    // Raw bytes of the file from the current position; fewer only at its end.
    size_t ReadFile(uint8_t* dst, size_t size);
    [[noreturn]] void Fail(const std::string& what) const;
    int fd() const { return fd_; }

private:
    size_t ReadFully(int64_t at_offset, uint8_t* dst, size_t size);

    std::string path_;
    int fd_;
    int64_t file_size_;
};

}  // namespace qv

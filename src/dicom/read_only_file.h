// A file opened read-only for the length of one operation, closed on every
// path out. The path goes to the file system unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::dicom {

// What tells one version of a file from another: a file rewritten, replaced
// or touched since differs in at least one of these.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;  // the status change time, which no user can set back
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file at path now; size -1 when there is no regular file.
FileStamp StampOf(const std::string& path);

class ReadOnlyFile {
public:
    // Only a regular file opens; a folder, a device or a pipe counts as a file
    // that cannot be opened.
    explicit ReadOnlyFile(const std::string& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // Why the file did not open, or why the last read stopped short of the end:
    // the system's text ("Permission denied"), "it is a folder" or "it is not a
    // regular file". Empty when nothing went wrong.
    const std::string& Problem() const { return problem_; }
    int64_t Size() const { return size_; }
    // The stamp of the file as opened.
    const FileStamp& Stamp() const { return stamp_; }
    // Reads up to count bytes from offset; returns how many were read, fewer
    // at the end of the file or on a read error.
    size_t ReadAt(int64_t offset, uint8_t* dest, size_t count) const;

private:
    int fd_ = -1;
    int64_t size_ = -1;
    FileStamp stamp_;
    mutable std::string problem_;
};

}  // namespace qv::dicom

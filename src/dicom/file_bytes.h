// The bytes of one open file, read on demand in blocks and kept for the length
// of one operation. The header scan asks only for the bytes it looks at, so a
// template's samples, which the scan skips whole, are never read with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dicom/byte_buffer.h"
#include "dicom/read_only_file.h"

namespace qv::dicom {

// Bytes [begin, end) of the file, at data.
struct ByteWindow {
    const uint8_t* data = nullptr;
    int64_t begin = 0;
    int64_t end = 0;
    int64_t Size() const { return end - begin; }
};

class FileBytes {
public:
    static constexpr int64_t kBlock = 32 * 1024;
    // Blocks read before the next read takes the rest of the file.
    static constexpr size_t kBlocksBeforeTheRest = 4;

    // Opens the file; nothing is read yet. A read fetches at least block bytes.
    explicit FileBytes(const std::string& path, int64_t block = kBlock);

    const std::string& Path() const { return path_; }
    bool IsOpen() const { return file_.IsOpen(); }
    // The file's size when it was opened.
    int64_t Size() const { return file_.Size(); }
    const FileStamp& Stamp() const { return file_.Stamp(); }
    // The bytes there are to look at: the size, or what ReadWhole got when it
    // stopped short of it.
    int64_t Length() const { return length_; }
    // Why the file did not open or a read stopped short (empty: nothing went wrong).
    const std::string& Problem() const { return file_.Problem(); }
    // A read gave fewer bytes than the file held when opened.
    bool CameShort() const { return came_short_; }

    int64_t BlockSize() const { return block_; }
    // Bytes read from the file so far.
    int64_t BytesRead() const { return bytes_read_; }

    // Bytes from offset on: at least up to offset + count or the end of
    // Length(), unless a read comes short (CameShort()). Kept until this
    // object goes.
    ByteWindow At(int64_t offset, int64_t count);
    // Appends bytes [offset, offset + count) to out; false when the file no
    // longer holds them all.
    bool CopyTo(int64_t offset, int64_t count, std::vector<uint8_t>& out);
    // Reads the file whole in one block, for a caller that keeps its bytes.
    void ReadWhole();
    // The bytes ReadWhole read, handed over.
    ByteBuffer TakeWhole();

private:
    struct Block {
        int64_t begin = 0;
        ByteBuffer bytes;  // read into as they come, never zeroed first
    };

    std::string path_;
    ReadOnlyFile file_;
    int64_t block_ = kBlock;
    int64_t length_ = 0;
    int64_t bytes_read_ = 0;
    bool came_short_ = false;
    std::vector<Block> blocks_;  // in the order read; the latest is looked at first
};

}  // namespace qv::dicom

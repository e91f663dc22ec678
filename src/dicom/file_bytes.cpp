/*
 * Serves windows onto a file's bytes, going to disk only when no block already held covers the
 * request. At does the fetching; ReadWhole and CopyTo go through it, and TakeWhole hands over the
 * buffer ReadWhole left. Windows point into the held blocks, so ReadWhole and TakeWhole, which
 * clear the blocks, end the use of earlier windows.
 */
#include "dicom/file_bytes.h"

#include <algorithm>
#include <utility>

namespace qv::dicom {

FileBytes::FileBytes(const std::string& path, int64_t block)
    : path_(path), file_(path), block_(std::max<int64_t>(block, 1)) {
    if (file_.IsOpen()) length_ = std::max<int64_t>(file_.Size(), 0);
}

void FileBytes::ReadWhole() {
    blocks_.clear();
    // With no blocks held, this request cannot be answered from memory and becomes one block from
    // 0 to length_.
    At(0, length_);
    // What the read got is all there is to look at.
    length_ = blocks_.empty() ? 0 : static_cast<int64_t>(blocks_.back().bytes.size());
}

ByteWindow FileBytes::At(int64_t offset, int64_t count) {
    offset = std::clamp<int64_t>(offset, 0, length_);
    const int64_t wanted_end = std::min(length_, offset + std::max<int64_t>(count, 0));
    for (auto block = blocks_.rbegin(); block != blocks_.rend(); ++block) {
        const int64_t end = block->begin + static_cast<int64_t>(block->bytes.size());
        // One block must hold the whole request; neighbours are not joined. With [0, 32768) held,
        // 16 bytes at 32760 start a new block at 32760.
        if (block->begin <= offset && wanted_end <= end)
            return {block->bytes.data() + (offset - block->begin), offset, end};
    }
    if (!file_.IsOpen() || offset >= length_) return {nullptr, offset, offset};
    Block block;
    block.begin = offset;
    // A walk that keeps reaching past its blocks steps through many small
    // values (the fragments of encapsulated pixel data): the rest comes in one
    // read, which also keeps the blocks few.
    const int64_t end = blocks_.size() >= kBlocksBeforeTheRest
                            ? length_
                            : std::min(length_, std::max(wanted_end, offset + block_));
    block.bytes.resize(static_cast<size_t>(end - offset));
    const size_t got = file_.ReadAt(offset, block.bytes.data(), block.bytes.size());
    bytes_read_ += static_cast<int64_t>(got);
    if (got < block.bytes.size()) {
        came_short_ = true;
        block.bytes.resize(got);
    }
    blocks_.push_back(std::move(block));
    const Block& kept = blocks_.back();
    return {kept.bytes.data(), offset, offset + static_cast<int64_t>(kept.bytes.size())};
}

bool FileBytes::CopyTo(int64_t offset, int64_t count, std::vector<uint8_t>& out) {
    // At clamps its arguments, so a range outside the file has to be refused before the call.
    if (offset < 0 || count < 0 || offset + count > length_) return false;
    const ByteWindow window = At(offset, count);
    if (window.end < offset + count) return false;
    out.insert(out.end(), window.data, window.data + count);
    return true;
}

ByteBuffer FileBytes::TakeWhole() {
    ByteBuffer whole;
    if (!blocks_.empty() && blocks_.front().begin == 0) whole = std::move(blocks_.front().bytes);
    blocks_.clear();
    return whole;
}

}  // namespace qv::dicom

#include "nifti/nifti_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "nifti/gzip_isal_source.h"
#include "nifti/nifti_header.h"

namespace qv {
namespace {

std::string ErrnoText(int error) {
    return std::strerror(error);
}

class PlainSource final : public NiftiSource {
public:
    PlainSource(std::string path, int fd, int64_t file_size) : NiftiSource(std::move(path), fd, file_size) {}
    bool Compressed() const override { return false; }
    size_t Read(uint8_t* dst, size_t size) override { return ReadFile(dst, size); }
    uint64_t Skip(uint64_t count) override {
        const off_t here = ::lseek(fd(), 0, SEEK_CUR);
        if (here < 0) Fail("cannot seek: " + ErrnoText(errno));
        const uint64_t left = static_cast<uint64_t>(std::max<int64_t>(FileSize() - here, 0));
        const uint64_t moved = std::min(count, left);  // past the end: nothing left to read
        if (::lseek(fd(), static_cast<off_t>(moved), SEEK_CUR) < 0) Fail("cannot seek: " + ErrnoText(errno));
        return moved;
    }
};

// Inflates gzip members one after another (as gzip -dc does); bytes after the
// last member that do not start another one end the data.
class GzipSource final : public NiftiSource {
public:
    GzipSource(std::string path, int fd, int64_t file_size)
        : NiftiSource(std::move(path), fd, file_size), input_(new uint8_t[kGzipInputBytes]) {
        if (inflateInit2(&stream_, 15 + 16) != Z_OK) Fail("cannot start zlib");
    }
    ~GzipSource() override { inflateEnd(&stream_); }
    bool Compressed() const override { return true; }

    size_t Read(uint8_t* dst, size_t size) override {
        size_t done = 0;
        while (done < size && !finished_) {
            const size_t piece = std::min<size_t>(size - done, 1u << 30);
            stream_.next_out = dst + done;
            stream_.avail_out = static_cast<uInt>(piece);
            Inflate();
            done += piece - stream_.avail_out;
        }
        return done;
    }

    uint64_t Skip(uint64_t count) override {
        uint8_t scratch[64 * 1024];
        uint64_t moved = 0;
        while (moved < count && !finished_)
            moved += Read(scratch, static_cast<size_t>(std::min<uint64_t>(count - moved, sizeof scratch)));
        return moved;
    }

private:
    // At least `count` compressed bytes ready at next_in, unless the file ends
    // first. The bytes not yet taken move to the front of the input buffer, so
    // a gzip magic or header split by the buffer's boundary is seen whole.
    bool Available(size_t count) {
        if (stream_.avail_in >= count) return true;
        if (stream_.avail_in > 0) std::memmove(input_.get(), stream_.next_in, stream_.avail_in);
        stream_.next_in = input_.get();
        while (stream_.avail_in < count && !input_done_) {
            const size_t got = ReadFile(input_.get() + stream_.avail_in, kGzipInputBytes - stream_.avail_in);
            input_done_ = got == 0;
            stream_.avail_in += static_cast<uInt>(got);
        }
        return stream_.avail_in >= count;
    }

    // After the end of a member: another one follows when the next two bytes
    // are the gzip magic.
    bool NextMemberFollows() {
        return Available(2) && stream_.next_in[0] == 0x1f && stream_.next_in[1] == 0x8b;
    }

    // Fills the output window as far as the data goes.
    void Inflate() {
        while (stream_.avail_out > 0 && !finished_) {
            if (!Available(1)) {  // the file ends inside the stream: the rest is missing
                finished_ = true;
                return;
            }
            const int rc = inflate(&stream_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                if (NextMemberFollows()) {
                    inflateReset(&stream_);
                } else {
                    finished_ = true;
                }
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                Fail(std::string("compressed data is corrupt (") +
                     (stream_.msg ? stream_.msg : "zlib error") + ")");
            }
        }
    }

    std::unique_ptr<uint8_t[]> input_;
    z_stream stream_{};
    bool input_done_ = false;
    bool finished_ = false;
};

}  // namespace

NiftiSource::NiftiSource(std::string path, int fd, int64_t file_size)
    : path_(std::move(path)), fd_(fd), file_size_(file_size) {}

NiftiSource::~NiftiSource() {
    ::close(fd_);
}

void NiftiSource::Fail(const std::string& what) const {
    throw NiftiError(path_ + ": " + what);
}

// Reads until `size` bytes are in or the file ends; at_offset < 0 reads from
// the current position, else from that offset without moving it.
size_t NiftiSource::ReadFully(int64_t at_offset, uint8_t* dst, size_t size) {
    size_t done = 0;
    while (done < size) {
        const size_t chunk = std::min<size_t>(size - done, 1u << 30);
        const ssize_t got = at_offset < 0 ? ::read(fd_, dst + done, chunk)
                                          : ::pread(fd_, dst + done, chunk,
                                                    static_cast<off_t>(at_offset) + static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            Fail("cannot read: " + ErrnoText(errno));
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

size_t NiftiSource::ReadFile(uint8_t* dst, size_t size) {
    return ReadFully(-1, dst, size);
}

size_t NiftiSource::ReadFileAt(int64_t offset, uint8_t* dst, size_t size) {
    return ReadFully(offset, dst, size);
}

bool NiftiSource::FastestIsIsal() {
#ifdef QUORVANE_HAVE_ISAL
    return true;
#else
    return false;
#endif
}

std::unique_ptr<NiftiSource> NiftiSource::Open(const std::string& path,
                                               [[maybe_unused]] GzipInflater inflater) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw NiftiError(path + ": cannot open: " + ErrnoText(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        throw NiftiError(path + ": cannot open: " + ErrnoText(error));
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    uint8_t magic[2] = {0, 0};
    const ssize_t got = ::pread(fd, magic, sizeof magic, 0);
    if (got < 0) {
        const int error = errno;
        ::close(fd);
        throw NiftiError(path + ": cannot read: " + ErrnoText(error));
    }
    const auto size = static_cast<int64_t>(info.st_size);
    if (got == 2 && magic[0] == 0x1f && magic[1] == 0x8b) {
#ifdef QUORVANE_HAVE_ISAL
        if (inflater == GzipInflater::kFastest) return OpenIsalGzipSource(path, fd, size);
#endif
        return std::make_unique<GzipSource>(path, fd, size);
    }
    return std::make_unique<PlainSource>(path, fd, size);
}

}  // namespace qv

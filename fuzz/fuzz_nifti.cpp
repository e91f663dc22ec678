// The NIfTI header check and the loader on arbitrary bytes: the header parse
// on exactly the bytes given, then the whole load of the bytes as a plain
// file and, gzip-compressed, as a compressed one. Raw inputs that begin with
// the gzip magic reach the inflater with broken or hostile streams.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nifti/nifti_header.h"
#include "nifti/nifti_reader.h"

namespace {

std::vector<uint8_t> Gzip(const uint8_t* data, size_t size) {
    z_stream stream{};
    if (deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    std::vector<uint8_t> out(deflateBound(&stream, static_cast<uLong>(size)) + 64);
    stream.next_in = const_cast<uint8_t*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&stream, Z_FINISH);
    out.resize(rc == Z_STREAM_END ? stream.total_out : 0);
    deflateEnd(&stream);
    return out;
}

// Loads `size` bytes as a file held in memory; refusals are expected.
void Load(const uint8_t* data, size_t size) {
    const int fd = memfd_create("nifti", MFD_CLOEXEC);
    if (fd < 0) return;
    size_t done = 0;
    while (done < size) {
        const ssize_t wrote = write(fd, data + done, size - done);
        if (wrote <= 0) break;
        done += static_cast<size_t>(wrote);
    }
    try {
        qv::NiftiReader reader("/proc/self/fd/" + std::to_string(fd));
        const qv::NiftiHeader& h = reader.Header();
        std::vector<float> row(static_cast<size_t>(h.columns));  // every row lands here
        reader.ReadVolume([&row](int32_t, int32_t) { return row.data(); });
    } catch (const qv::NiftiError&) {
    }
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const auto storage : {qv::NiftiStorage::kSingleFile, qv::NiftiStorage::kPair}) {
        try {
            qv::ParseNiftiHeader(data, size, "fuzz", storage);
        } catch (const qv::NiftiError&) {
        }
    }
    Load(data, size);
    const std::vector<uint8_t> compressed = Gzip(data, size);
    if (!compressed.empty()) Load(compressed.data(), compressed.size());
    return 0;
}

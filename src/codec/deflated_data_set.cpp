#include "codec/deflated_data_set.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "codec/little_endian.h"
#include "dicom/long_form.h"

namespace qv::codec {
namespace {

constexpr int64_t kPreamble = 128;
constexpr int64_t kMetaStart = kPreamble + 4;
// A data set the reader's 32-bit offsets can address.
constexpr int64_t kMaxImage = std::numeric_limits<int32_t>::max();

// Inflates stream after image's first bytes, window_bits as zlib takes them
// (negative: raw deflate); the empty text, or why not.
std::string InflateInto(std::span<const uint8_t> stream, int window_bits, dicom::ByteBuffer& image) {
    const size_t kept = image.size();
    z_stream z{};
    if (inflateInit2(&z, window_bits) != Z_OK) return "zlib could not start";
    z.next_in = const_cast<Bytef*>(stream.data());
    size_t unread = stream.size();
    int status = Z_OK;
    while (status == Z_OK) {
        if (z.avail_in == 0) {
            z.avail_in = static_cast<uInt>(std::min<size_t>(unread, std::numeric_limits<uInt>::max()));
            unread -= z.avail_in;
        }
        const auto used = static_cast<int64_t>(image.size());
        if (used >= kMaxImage) {
            status = Z_MEM_ERROR;
            break;
        }
        const int64_t room = std::min<int64_t>(kMaxImage - used, std::max<int64_t>(used, 64 * 1024));
        image.resize(static_cast<size_t>(used + room));
        z.next_out = image.data() + used;
        z.avail_out = static_cast<uInt>(room);
        status = inflate(&z, Z_NO_FLUSH);
        image.resize(image.size() - z.avail_out);
        if (status == Z_BUF_ERROR && z.avail_in == 0 && unread == 0) break;  // no more input: cut
        if (status == Z_BUF_ERROR) status = Z_OK;  // no progress this round, more room or input follows
    }
    std::string error;
    if (status == Z_MEM_ERROR && static_cast<int64_t>(image.size()) >= kMaxImage) {
        error = "the data set inflates to 2 GiB or more";
    } else if (status == Z_BUF_ERROR) {
        error = "the deflated data set is cut short";
    } else if (status != Z_STREAM_END) {
        error =
            std::string("the deflated data set is corrupt (zlib: ") + (z.msg ? z.msg : zError(status)) + ")";
    }
    inflateEnd(&z);
    if (!error.empty()) image.resize(kept);
    return error;
}

}  // namespace

int64_t MetaGroupEnd(std::span<const uint8_t> file) {
    const auto size = static_cast<int64_t>(file.size());
    if (size < kMetaStart || std::memcmp(file.data() + kPreamble, "DICM", 4) != 0) return -1;
    // The group's length, where it comes first as it should, says where the
    // group ends; the bytes after it may look like anything.
    if (size >= kMetaStart + 12 && U32At(file, kMetaStart) == 0x00000002 &&
        U16At(file, kMetaStart + 6) == 4) {
        const int64_t end = kMetaStart + 12 + int64_t{U32At(file, kMetaStart + 8)};
        return end <= size ? end : -1;
    }
    int64_t at = kMetaStart;
    while (at + 2 <= size && U16At(file, at) == 0x0002) {
        if (at + 8 > size) return -1;
        int64_t value = at + 8;
        int64_t length = U16At(file, at + 6);
        if (IsLongFormVR(file[at + 4], file[at + 5])) {
            if (at + 12 > size) return -1;
            value = at + 12;
            length = U32At(file, at + 8);
        }
        if (length > size - value) return -1;
        at = value + length;
    }
    return at;
}

InflatedFile InflateDataSet(std::span<const uint8_t> file) {
    InflatedFile inflated;
    const int64_t meta_end = MetaGroupEnd(file);
    if (meta_end < 0) {
        inflated.error = "the file meta group is cut or missing";
        return inflated;
    }
    const std::span<const uint8_t> stream = file.subspan(static_cast<size_t>(meta_end));
    inflated.data_set_offset = meta_end;
    inflated.image.assign(file.begin(), file.begin() + meta_end);
    inflated.error = InflateInto(stream, -MAX_WBITS, inflated.image);
    // A stream some writers wrap in zlib's header (two bytes whose value is a
    // multiple of 31, deflate with a window of up to 32 KiB).
    const bool zlib_header =
        stream.size() >= 2 && (stream[0] & 0x8F) == 0x08 && (stream[0] << 8 | stream[1]) % 31 == 0;
    if (!inflated.Inflated() && zlib_header) {
        if (InflateInto(stream, MAX_WBITS, inflated.image).empty()) inflated.error.clear();
    }
    if (!inflated.Inflated()) inflated.image = {};
    return inflated;
}

}  // namespace qv::codec

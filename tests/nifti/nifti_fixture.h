// Writes small NIfTI files for the tests: NIfTI-1 or NIfTI-2, either byte
// order, any datatype code, scaling, vox_offset and extension bytes, plain or
// gzip-compressed (also split into several gzip members).
#pragma once

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::test {

// The stored bytes of `values` in the given byte order, back to back.
template <typename T>
std::vector<uint8_t> StoredBytes(const std::vector<T>& values, bool big_endian) {
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    for (size_t i = 0; i < values.size(); ++i) {
        std::memcpy(&bytes[i * sizeof(T)], &values[i], sizeof(T));
        if (big_endian != (std::endian::native == std::endian::big)) {
            std::reverse(bytes.begin() + static_cast<long>(i * sizeof(T)),
                         bytes.begin() + static_cast<long>((i + 1) * sizeof(T)));
        }
    }
    return bytes;
}

struct NiftiFixture {
    int format = 1;  // 1: 348-byte header, 2: 540-byte header
    bool big_endian = false;
    int64_t dim[8] = {3, 4, 3, 2, 1, 1, 1, 1};
    int16_t datatype = 4;
    int16_t bitpix = 16;
    double slope = 1.0;
    double intercept = 0.0;
    double vox_offset = -1;          // -1: right after the header block and the extension
    bool fill_to_offset = true;      // false: the voxels follow the extension whatever vox_offset says
    std::vector<uint8_t> extension;  // bytes between the header block and the voxels
    std::string magic;               // empty: "n+1" or "n+2"
    std::vector<uint8_t> voxels;     // stored voxel bytes, already in the file's byte order
    // NIfTI-1 only: the sform (RAS mm = srow * (i, j, k, 1)), written when its code is set.
    int16_t sform_code = 0;
    float srow[12] = {};

    size_t HeaderBlock() const { return format == 1 ? 352 : 544; }

    std::vector<uint8_t> Bytes() const {
        const size_t block = HeaderBlock();
        const double offset = vox_offset >= 0 ? vox_offset : static_cast<double>(block + extension.size());
        std::vector<uint8_t> file(block, 0);
        auto put = [&](size_t at, auto value) {
            std::vector<decltype(value)> one{value};
            const auto bytes = StoredBytes(one, big_endian);
            std::memcpy(&file[at], bytes.data(), bytes.size());
        };
        if (format == 1) {
            put(0, int32_t{348});
            for (int i = 0; i < 8; ++i) put(40 + 2 * i, static_cast<int16_t>(dim[i]));
            put(70, datatype);
            put(72, bitpix);
            put(108, static_cast<float>(offset));
            put(112, static_cast<float>(slope));
            put(116, static_cast<float>(intercept));
            if (sform_code != 0) {
                put(254, sform_code);
                for (int i = 0; i < 12; ++i) put(280 + 4 * static_cast<size_t>(i), srow[i]);
            }
            const std::string m = magic.empty() ? std::string("n+1") : magic;
            std::memcpy(&file[344], m.data(), std::min<size_t>(m.size(), 4));
        } else {
            put(0, int32_t{540});
            const std::string m = magic.empty() ? std::string("n+2\0\r\n\032\n", 8) : magic;
            std::memcpy(&file[4], m.data(), std::min<size_t>(m.size(), 8));
            put(12, datatype);
            put(14, bitpix);
            for (int i = 0; i < 8; ++i) put(16 + 8 * i, dim[i]);
            put(168, static_cast<int64_t>(offset));
            put(176, slope);
            put(184, intercept);
        }
        file[block - 4] = extension.empty() ? 0 : 1;  // the extension flag
        file.insert(file.end(), extension.begin(), extension.end());
        if (fill_to_offset && file.size() < static_cast<size_t>(offset))
            file.resize(static_cast<size_t>(offset), 0);
        file.insert(file.end(), voxels.begin(), voxels.end());
        return file;
    }
};

// gzip-compresses `bytes`, as `members` gzip members one after another.
inline std::vector<uint8_t> Gzip(const std::vector<uint8_t>& bytes, int members = 1, int level = 6) {
    std::vector<uint8_t> out;
    const size_t per_member = (bytes.size() + members - 1) / members;
    for (size_t start = 0; start < bytes.size() || (start == 0 && bytes.empty()); start += per_member) {
        const size_t count = std::min(per_member, bytes.size() - start);
        z_stream stream{};
        if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::runtime_error("deflateInit2 failed");
        }
        std::vector<uint8_t> member(deflateBound(&stream, static_cast<uLong>(count)) + 64);
        stream.next_in = const_cast<uint8_t*>(bytes.data() + start);
        stream.avail_in = static_cast<uInt>(count);
        stream.next_out = member.data();
        stream.avail_out = static_cast<uInt>(member.size());
        if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
        out.insert(out.end(), member.begin(), member.begin() + static_cast<long>(stream.total_out));
        deflateEnd(&stream);
        if (bytes.empty()) break;
    }
    return out;
}

// One gzip member of `bytes` that takes exactly `size` bytes of the file: an
// extra field in its header pads the member to that size, so a test can put
// the member's end (and the next member's magic) at any offset it wants.
inline std::vector<uint8_t> GzipMemberOfSize(const std::vector<uint8_t>& bytes, size_t size, int level = 6) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::vector<uint8_t> deflated(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 64);
    stream.next_in = const_cast<uint8_t*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = deflated.data();
    stream.avail_out = static_cast<uInt>(deflated.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
    deflated.resize(stream.total_out);
    deflateEnd(&stream);

    constexpr size_t kFixed = 10 + 2 + 4 + 8;  // header, XLEN, subfield id and length, trailer
    if (size < kFixed + deflated.size() || size - kFixed - deflated.size() > 65535 - 4)
        throw std::runtime_error("GzipMemberOfSize: no extra field gives that size");
    const size_t pad = size - kFixed - deflated.size();
    std::vector<uint8_t> member = {0x1f, 0x8b, 8, 0x04, 0, 0, 0, 0, 0, 0xff};  // FEXTRA set
    auto put16 = [&member](size_t v) {
        member.push_back(static_cast<uint8_t>(v & 0xff));
        member.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto put32 = [&member](uint32_t v) {
        for (int i = 0; i < 4; ++i) member.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put16(pad + 4);  // XLEN
    member.push_back('Q'), member.push_back('V');
    put16(pad);
    member.insert(member.end(), pad, 0);
    member.insert(member.end(), deflated.begin(), deflated.end());
    put32(static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size()))));
    put32(static_cast<uint32_t>(bytes.size()));
    return member;
}

}  // namespace qv::test

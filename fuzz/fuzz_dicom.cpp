// Detection and the header scanner on arbitrary bytes. libFuzzer hands over a
// buffer of exactly size bytes, so AddressSanitizer reports any read past it.
// The same bytes as a file, read only where the scan looks (in blocks of a
// size the input picks), must give the record a whole read gives. The same
// bytes go through what reads a compressed template before a codec does: the
// walk over encapsulated pixel data's items, the code stream checks of each
// kind of codec, and the inflation of a Deflated data set.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "codec/deflated_data_set.h"
#include "codec/encapsulated_pixels.h"
#include "codec/frame_codec.h"
#include "dicom/dicom.h"
#include "dicom/file_bytes.h"
#include "record_text.h"
#include "ui/runtime.h"

namespace {

// The record of path and its text, or the conversion error's text.
template <typename Read>
std::string ReadRecord(Read&& read) {
    qv::TDicom record;
    try {
        read(record);
    } catch (const qv::EConvertError& error) {
        return std::string("error: ") + error.what();
    }
    return qv::test::RecordText(record);
}

void CompareReadings(const uint8_t* data, size_t size) {
    static const int fd = memfd_create("fuzz_dicom", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0) return;
    if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const std::string whole = ReadRecord([&](qv::TDicom& r) {
        std::vector<uint8_t> image;
        r.GetFileInfo(path, &image);
    });
    const int64_t block = size == 0 ? 1 : 1 + data[size - 1] % 300;
    const std::string as_needed = ReadRecord([&](qv::TDicom& r) {
        qv::dicom::FileBytes file(path, block);
        r.GetFileInfo(file);
    });
    if (whole != as_needed) std::abort();
}

// The last Pixel Data element of undefined length, where a compressed
// template has it (the first byte when there is none).
int64_t LastEncapsulatedPixelData(std::span<const uint8_t> bytes) {
    for (auto at = static_cast<int64_t>(bytes.size()) - 12; at >= 0; --at) {
        const uint8_t* p = bytes.data() + at;
        if (p[0] == 0xE0 && p[1] == 0x7F && p[2] == 0x10 && p[3] == 0 && p[4] == 'O' && p[8] == 0xFF &&
            p[9] == 0xFF && p[10] == 0xFF && p[11] == 0xFF)
            return at;
    }
    return 0;
}

void ReadCompressedTemplate(const uint8_t* data, size_t size, const qv::TDicom& record) {
    const std::span<const uint8_t> bytes(data, size);
    qv::codec::ReadEncapsulatedPixels(bytes, 0);
    // No codec is installed: a frame goes as far as the checks in front of one.
    qv::codec::FrameSource source;
    source.pixel_data_element = LastEncapsulatedPixelData(bytes);
    // The size the header says, within what a buffer may cost here: no codec writes into it.
    source.layout.rows = std::clamp(record.Rows, 1, 512);
    source.layout.columns = std::clamp(record.Columns, 1, 512);
    source.layout.bits_allocated = record.BitsAllocated == 8 ? 8 : 16;
    source.layout.bits_stored = source.layout.bits_allocated;
    std::vector<uint8_t> out(static_cast<size_t>(source.layout.FrameBytes()));
    for (const std::string_view syntax : {qv::codec::kJpegLossless, qv::codec::kJpegLsLossless,
                                          qv::codec::kRleLossless, qv::codec::kJpeg2000Lossless}) {
        source.transfer_syntax = syntax;
        qv::codec::DecodeFrame(bytes, source, out);
    }
    qv::codec::InflateDataSet(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return 0;
    const auto n = static_cast<int32_t>(size);

    qv::TDicom detected;
    detected.CheckDicomFile(data, n);

    // The scan in every encoding, not only the one detection found, so that
    // inputs without a storage UID still reach every path of the scanner.
    for (const bool little : {true, false}) {
        for (const bool implicit : {true, false}) {
            qv::TDicom record;
            record.LittleEndian = little;
            record.ImplicitVR = implicit;
            try {
                record.GetHeaderInfo(data, n);
            } catch (const qv::EConvertError&) {
                // A text that is no number ends the scan: expected on arbitrary bytes.
            }
            // Compressed pixel data comes in explicit VR little endian only.
            if (little && !implicit) ReadCompressedTemplate(data, size, record);
        }
    }
    CompareReadings(data, size);
    return 0;
}

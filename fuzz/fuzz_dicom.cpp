// Detection and the header scanner on arbitrary bytes. libFuzzer hands over a
// buffer of exactly size bytes, so AddressSanitizer reports any read past it.
// The same bytes as a file, read only where the scan looks (in blocks of a
// size the input picks), must give the record a whole read gives.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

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
        }
    }
    CompareReadings(data, size);
    return 0;
}

// Detection and the header scanner on arbitrary bytes. libFuzzer hands over a
// buffer of exactly size bytes, so AddressSanitizer reports any read past it.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "dicom/dicom.h"
#include "ui/runtime.h"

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
    return 0;
}

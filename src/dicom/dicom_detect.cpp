// Detection: a DICOM image file names a storage SOP class in its SOP Class
// UID (0008,0016). The bytes in front of that value tell the byte order (how
// the tag is written) and the VR mode ("UI" after the tag or not).
#include <algorithm>
#include <cstring>
#include <string>

#include "dicom/dicom.h"

namespace qv {
namespace {

constexpr char kStorageUidPrefix[] = "1.2.840.10008.5.1.4.1.1.";
constexpr int64_t kPrefixLength = sizeof kStorageUidPrefix - 1;  // 24, final full stop included
// The tag of a short-form explicit VR element or of an implicit VR element
// stands 8 bytes in front of its value.
constexpr int64_t kTagBeforeValue = 8;
constexpr int64_t kMaxUidLength = 64;

constexpr uint8_t kSopClassBigEndian[4] = {0x00, 0x08, 0x00, 0x16};
constexpr uint8_t kMediaStorageSopClass[4] = {0x02, 0x00, 0x02, 0x00};
constexpr uint8_t kSopClassLittleEndian[4] = {0x08, 0x00, 0x16, 0x00};

// The UID that starts at text: its digits and full stops, at most 64; empty
// when they run to the end of the bytes at hand, which may cut it.
std::string UidAt(const uint8_t* text, int64_t available) {
    int64_t length = 0;
    while (length < std::min<int64_t>(available, kMaxUidLength) &&
           ((text[length] >= '0' && text[length] <= '9') || text[length] == '.'))
        ++length;
    if (length == available) return {};
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

}  // namespace

void TDicom::CheckDicomFile(const uint8_t* data, int32_t count) {
    IsDicom = false;
    LittleEndian = false;
    ImplicitVR = false;
    HasMetaHeader = false;
    HasPreamble = false;
    SOPClassUID.clear();

    const int64_t n = data ? count : 0;
    auto at = [&](int64_t i) -> uint8_t { return i >= 0 && i < n ? data[i] : 0; };

    // A match counts only when it starts before n - 24; one that starts fewer
    // than 8 bytes into the data has no tag in front of it and is passed over.
    const int64_t end = n - kPrefixLength;
    int64_t pos = 0;
    for (int64_t i = kTagBeforeValue; !IsDicom && i < end; ++i) {
        const void* hit = std::memchr(data + i, kStorageUidPrefix[0], static_cast<size_t>(end - i));
        if (!hit) break;
        i = static_cast<const uint8_t*>(hit) - data;
        if (std::memcmp(data + i, kStorageUidPrefix, kPrefixLength) != 0) continue;
        pos = i - kTagBeforeValue;
        const uint8_t* tag = data + pos;
        if (std::memcmp(tag, kSopClassBigEndian, 4) == 0) {
            IsDicom = true;
            LittleEndian = false;
        } else if (std::memcmp(tag, kMediaStorageSopClass, 4) == 0) {
            HasMetaHeader = true;
        } else if (std::memcmp(tag, kSopClassLittleEndian, 4) == 0) {
            IsDicom = true;
            LittleEndian = true;
        }
        if (IsDicom) SOPClassUID = UidAt(data + i, n - i);
    }

    // The VR test looks at the last match, whatever its tag; with no match at
    // all, at bytes 4 and 5 of the file.
    ImplicitVR = !(at(pos + 4) == 'U' && at(pos + 5) == 'I');
    HasPreamble = at(128) == 'D' && at(129) == 'I' && at(130) == 'C' && at(131) == 'M';
}

}  // namespace qv

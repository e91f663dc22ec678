// File loading and pixel access: the one place where the record meets the
// file system. Every operation opens and closes the file itself.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "dicom/dicom.h"
#include "dicom/file_bytes.h"
#include "dicom/read_only_file.h"

namespace qv {
namespace {

// Raw sample to the stored value: truncation toward zero, saturating beyond
// 32 bits (a slope of 1e38 must not overflow the conversion).
int32_t TruncateToInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

template <int kBytes, bool kLittle, bool kSigned>
int32_t Sample(const uint8_t* s) {
    if constexpr (kBytes == 1) {
        return kSigned ? static_cast<int8_t>(s[0]) : s[0];
    } else {
        const auto bits = static_cast<uint16_t>(kLittle ? s[0] | s[1] << 8 : s[0] << 8 | s[1]);
        return kSigned ? static_cast<int16_t>(bits) : bits;
    }
}

template <int kBytes, bool kLittle, bool kSigned>
void Convert(const uint8_t* raw, size_t count, int32_t* values, bool rescale, double slope,
             double intercept) {
    if (rescale) {
        for (size_t i = 0; i < count; ++i)
            values[i] =
                TruncateToInt32(Sample<kBytes, kLittle, kSigned>(raw + i * kBytes) * slope + intercept);
    } else {
        for (size_t i = 0; i < count; ++i) values[i] = Sample<kBytes, kLittle, kSigned>(raw + i * kBytes);
    }
}

template <int kBytes>
void ConvertAs(bool little, bool is_signed, const uint8_t* raw, size_t count, int32_t* values, bool rescale,
               double slope, double intercept) {
    if (little) {
        is_signed ? Convert<kBytes, true, true>(raw, count, values, rescale, slope, intercept)
                  : Convert<kBytes, true, false>(raw, count, values, rescale, slope, intercept);
    } else {
        is_signed ? Convert<kBytes, false, true>(raw, count, values, rescale, slope, intercept)
                  : Convert<kBytes, false, false>(raw, count, values, rescale, slope, intercept);
    }
}

}  // namespace

TDicom::TDicom(TComponent* owner) : TComponent(owner) {}

TDicom::~TDicom() = default;

void TDicom::GetFileInfo(const std::string& path, std::vector<uint8_t>* keep_image, dicom::FileStamp* stamp) {
    if (!keep_image) return GetFileInfo(path, static_cast<dicom::ByteBuffer*>(nullptr), stamp);
    dicom::ByteBuffer image;
    GetFileInfo(path, &image, stamp);
    keep_image->assign(image.begin(), image.end());
}

void TDicom::GetFileInfo(const std::string& path, dicom::ByteBuffer* keep_image, dicom::FileStamp* stamp) {
    dicom::FileBytes file(path);
    if (stamp) *stamp = file.Stamp();
    // A file of 2 GiB or more is never read.
    if (keep_image && file.Size() <= std::numeric_limits<int32_t>::max()) file.ReadWhole();
    GetFileInfo(file);
    if (keep_image) *keep_image = file.TakeWhole();
}

void TDicom::GetFileInfo(dicom::FileBytes& file) {
    const std::string& path = file.Path();
    const size_t slash = path.rfind('/');
    FileName = slash == std::string::npos ? path : path.substr(slash + 1);
    FilePath = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);

    ReadProblem.clear();
    StructureProblem.clear();
    // A file of 2 GiB or more does not fit the 32-bit size and offsets: it is not read.
    if (!file.IsOpen() || file.Size() > std::numeric_limits<int32_t>::max()) {
        ReadProblem = file.IsOpen() ? kFileTooLarge : file.Problem();
        FileSize = -1;
        CheckDicomFile(nullptr, 0);
        return;
    }
    FileSize = static_cast<int32_t>(file.Size());

    // The first storage SOP Class UID settles detection, and one lies in the
    // header: the bytes after it are read only when the first block has none.
    const dicom::ByteWindow head = file.At(0, std::max(file.BlockSize(), kPreambleAndMark));
    CheckDicomFile(head.data, static_cast<int32_t>(head.Size()));
    // A SOP Class UID cut by the end of the first block is read whole too.
    if ((!IsDicom || SOPClassUID.empty()) && head.end < file.Length()) {
        const dicom::ByteWindow all = file.At(0, file.Length());
        CheckDicomFile(all.data, static_cast<int32_t>(all.Size()));
    }
    if (IsDicom) GetHeaderInfo(file);
    if (file.CameShort()) ReadProblem = file.Problem().empty() ? "it ended while being read" : file.Problem();
}

void TDicom::GetData(int32_t* values, size_t capacity, bool rescale) {
    if (BytesPerPixel != 1 && BytesPerPixel != 2) return;
    if (!values || PixelDataLength <= 0) return;
    const size_t bytes_per_pixel = static_cast<size_t>(BytesPerPixel);
    const size_t count = std::min(static_cast<size_t>(PixelDataLength) / bytes_per_pixel, capacity);

    // One read of the pixel data; what the file no longer holds stays 0.
    std::vector<uint8_t> raw(count * bytes_per_pixel);
    size_t got = 0;
    if (PixelDataPos >= 0) {
        dicom::ReadOnlyFile file(FullPath());
        if (file.IsOpen()) got = file.ReadAt(PixelDataPos, raw.data(), raw.size());
    }
    const size_t complete = got / bytes_per_pixel;

    const bool is_signed = PixelRepresentation == 1;
    const double slope = RescaleSlope, intercept = RescaleIntercept;
    if (BytesPerPixel == 1) {
        ConvertAs<1>(LittleEndian, is_signed, raw.data(), complete, values, rescale, slope, intercept);
    } else {
        ConvertAs<2>(LittleEndian, is_signed, raw.data(), complete, values, rescale, slope, intercept);
    }
    std::fill(values + complete, values + count, 0);
}

void TDicom::GetHeaderData(uint8_t* buffer, size_t capacity) {
    if (!buffer || PixelDataPos <= 0) return;
    const size_t count = std::min(static_cast<size_t>(PixelDataPos), capacity);
    size_t got = 0;
    {
        dicom::ReadOnlyFile file(FullPath());
        if (file.IsOpen()) got = file.ReadAt(0, buffer, count);
    }
    std::fill(buffer + got, buffer + count, uint8_t{0});
}

}  // namespace qv

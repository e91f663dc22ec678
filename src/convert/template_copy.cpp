/*
 * Keeps what a DICOM file holds before and after its samples, together with its record and file
 * stamp, so the samples need not stay in memory. ReadSamples fetches them again if the stamp still
 * matches, and Rebuild puts head and tail back around the space for them.
 */
#include "convert/template_copy.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qv::convert {

int64_t SampleBytes(const TDicom& record) {
    return int64_t{record.Rows} * record.Columns * 2;
}

TemplateCopy KeepTemplate(std::string path, std::shared_ptr<const TDicom> record,
                          std::span<const uint8_t> image, const dicom::FileStamp& stamp) {
    TemplateCopy copy;
    const auto size = static_cast<int64_t>(image.size());
    const int64_t head = std::clamp<int64_t>(record->PixelDataPos, 0, size);
    // Clamping copes with a short file: with 1000 bytes in all and 200 sample bytes due from 900,
    // the tail starts at 1000 and is empty.
    const int64_t tail = std::clamp<int64_t>(head + SampleBytes(*record), head, size);
    copy.head.assign(image.begin(), image.begin() + head);
    copy.tail.assign(image.begin() + tail, image.end());
    copy.path = std::move(path);
    copy.record = std::move(record);
    copy.stamp = stamp;
    return copy;
}

bool TemplateCopy::Unchanged() const {
    return record && stamp.size >= 0 && dicom::StampOf(path) == stamp;
}

std::vector<uint8_t> TemplateCopy::ReadSamples() const {
    std::vector<uint8_t> samples;
    if (!record) return samples;
    const dicom::ReadOnlyFile file(path);
    if (!file.IsOpen() || file.Stamp() != stamp) return samples;
    samples.resize(static_cast<size_t>(SampleBytes(*record)));
    if (file.ReadAt(record->PixelDataPos, samples.data(), samples.size()) != samples.size()) samples.clear();
    return samples;
}

// The sample bytes between head and tail get their room here but are not filled.
void TemplateCopy::Rebuild(std::vector<uint8_t>& image) const {
    const size_t samples = static_cast<size_t>(stamp.size) - head.size() - tail.size();
    image.resize(static_cast<size_t>(stamp.size));
    std::memcpy(image.data(), head.data(), head.size());
    std::memcpy(image.data() + head.size() + samples, tail.data(), tail.size());
}

}  // namespace qv::convert

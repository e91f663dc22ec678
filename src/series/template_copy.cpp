#include "series/template_copy.h"

#include <algorithm>
#include <utility>

namespace qv::convert {

int64_t SampleBytes(const TDicom& record) {
    return int64_t{record.Rows} * record.Columns * 2;
}

TemplateCopy KeepTemplate(std::shared_ptr<const TDicom> record, dicom::FileBytes& file) {
    TemplateCopy copy;
    const int64_t size = file.Length();
    const int64_t head = std::clamp<int64_t>(record->PixelDataPos, 0, size);
    const int64_t tail = std::clamp<int64_t>(head + SampleBytes(*record), head, size);
    if (!file.CopyTo(0, head, copy.head) || !file.CopyTo(tail, size - tail, copy.tail)) return {};
    copy.path = file.Path();
    copy.record = std::move(record);
    copy.stamp = file.Stamp();
    return copy;
}

bool TemplateCopy::Unchanged() const {
    return record && stamp.size >= 0 && dicom::StampOf(path) == stamp;
}

bool TemplateCopy::ReadSamples(dicom::ByteBuffer& samples) const {
    samples.clear();
    if (!record) return false;
    const dicom::ReadOnlyFile file(path);
    if (!file.IsOpen() || file.Stamp() != stamp) return false;
    samples.resize(static_cast<size_t>(SampleBytes(*record)));
    if (file.ReadAt(record->PixelDataPos, samples.data(), samples.size()) == samples.size()) return true;
    samples.clear();
    return false;
}

void TemplateCopy::Rebuild(dicom::ByteBuffer& image) const {
    const size_t size =
        std::max(static_cast<size_t>(std::max<int64_t>(stamp.size, 0)), head.size() + tail.size());
    const size_t samples = size - head.size() - tail.size();
    // Grown empty: what the buffer held is rewritten, never moved (which a
    // byte buffer does byte by byte), and a little room spare keeps the next
    // template of a few bytes more from growing it again.
    if (image.capacity() < size) {
        image.clear();
        image.reserve(size + size / 64);
    }
    image.resize(size);
    std::copy(head.begin(), head.end(), image.begin());
    std::copy(tail.begin(), tail.end(), image.begin() + static_cast<ptrdiff_t>(head.size() + samples));
}

}  // namespace qv::convert

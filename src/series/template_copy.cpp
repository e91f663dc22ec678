/*
 * Records where a template's samples lie when it is imported, and later reads either those samples
 * or the bytes around them from the file again. The two Keep functions fill a TemplateCopy with
 * offsets, path, record and stamp. ReadSamples and Rebuild use them only after the stamp of the
 * file they open equals the kept one. For a compressed template the offsets refer to its native
 * image, so both methods first read the whole file and then decode, inflate or convert it.
 */
#include "series/template_copy.h"

#include <algorithm>
#include <utility>

#include "series/native_template.h"

namespace qv::convert {

int64_t SampleBytes(const TDicom& record) {
    // The first factor is widened so that the whole product is computed in 64 bits; 512 x 512 at
    // 16 bits gives 524288 bytes.
    return int64_t{record.Rows} * record.Columns * (record.BitsAllocated == 8 ? 1 : 2);
}

TemplateCopy KeepTemplate(std::shared_ptr<const TDicom> record, dicom::FileBytes& file) {
    // The empty copy returned here has no record, which is how callers recognise it through
    // Empty().
    if (file.CameShort() || file.Length() != file.Size()) return {};
    TemplateCopy copy;
    const int64_t size = file.Length();
    copy.samples_begin = std::clamp<int64_t>(record->PixelDataPos, 0, size);
    // Limits the range to the file: samples starting at 1000 and needing 524288 bytes end at
    // 525288, or at 400000 if the file ends there. Rebuild relies on begin <= end <= size.
    copy.samples_end =
        std::clamp<int64_t>(copy.samples_begin + SampleBytes(*record), copy.samples_begin, size);
    copy.path = file.Path();
    // The record is moved only after the offsets have been taken from it.
    copy.record = std::move(record);
    copy.stamp = file.Stamp();
    return copy;
}

TemplateCopy KeepCompressedTemplate(std::shared_ptr<const TDicom> record, const CompressedSource& source,
                                    dicom::FileBytes& file) {
    if (file.CameShort() || file.Length() != file.Size()) return {};
    TemplateCopy copy;
    // Not limited to the file's length, because these offsets count in the native image, which can
    // be longer than the compressed file.
    copy.samples_begin = std::max<int64_t>(record->PixelDataPos, 0);
    copy.samples_end = copy.samples_begin + SampleBytes(*record);
    copy.path = file.Path();
    copy.record = std::move(record);
    copy.stamp = file.Stamp();
    copy.compressed = std::make_shared<const CompressedSource>(source);
    return copy;
}

namespace {

// The compressed template's whole file, as it was read; false when it is no
// longer that file.
bool ReadWholeFile(const TemplateCopy& copy, dicom::ByteBuffer& bytes) {
    const dicom::ReadOnlyFile file(copy.path);
    // The stamp is taken from the file just opened, and a negative size is turned away before it
    // is cast to an unsigned one below.
    if (!file.IsOpen() || file.Stamp() != copy.stamp || copy.stamp.size < 0) return false;
    bytes.resize(static_cast<size_t>(copy.stamp.size));
    return file.ReadAt(0, bytes.data(), bytes.size()) == bytes.size();
}

}  // namespace

bool TemplateCopy::Unchanged() const {
    return record && stamp.size >= 0 && dicom::StampOf(path) == stamp;
}

// Takes one of three ways: cut the samples from the inflated image, decode the compressed frame,
// or read them directly from the file. Only a failed decode fills problem; the other failures
// return false without touching it.
bool TemplateCopy::ReadSamples(dicom::ByteBuffer& samples, std::string* problem) const {
    samples.clear();
    if (!record) return false;
    if (compressed) {
        dicom::ByteBuffer bytes;
        if (!ReadWholeFile(*this, bytes)) return false;
        const auto sample_bytes = static_cast<size_t>(SampleBytes(record.Compact()));
        if (compressed->deflated) {
            // The samples lie in the inflated data set, where the native image's record says.
            dicom::ByteBuffer image;
            int64_t unused = 0;
            const auto at = static_cast<size_t>(record.Compact().pixel_data_pos);
            if (!NativeImage(bytes, *compressed, image, unused).empty() || at + sample_bytes > image.size())
                return false;
            samples.assign(image.begin() + static_cast<ptrdiff_t>(at),
                           image.begin() + static_cast<ptrdiff_t>(at + sample_bytes));
            return true;
        }
        samples.resize(sample_bytes);
        std::string reason = DecodeSamples(bytes, *compressed, samples);
        if (reason.empty()) return true;
        if (problem) *problem = std::move(reason);
        samples.clear();
        return false;
    }
    const dicom::ReadOnlyFile file(path);
    if (!file.IsOpen() || file.Stamp() != stamp) return false;
    // Asks for the full sample size, not the limited range from samples_begin to samples_end, so a
    // file that ends within its samples fails here instead of giving a partial picture.
    samples.resize(static_cast<size_t>(SampleBytes(record.Compact())));
    if (file.ReadAt(record.Compact().pixel_data_pos, samples.data(), samples.size()) == samples.size())
        return true;
    samples.clear();
    return false;
}

bool TemplateCopy::Rebuild(dicom::ByteBuffer& image) const {
    if (!record || stamp.size < 0) return false;
    if (compressed) {
        // The native image's header; its samples are the encoder's to write.
        dicom::ByteBuffer bytes;
        int64_t samples_at = 0;
        // The header must match the kept offsets: the samples start at samples_begin, a check not
        // applied to deflated files, and the image reaches at least to samples_end.
        return ReadWholeFile(*this, bytes) && NativeImage(bytes, *compressed, image, samples_at).empty() &&
               (compressed->deflated || samples_at == samples_begin) &&
               static_cast<int64_t>(image.size()) >= samples_end;
    }
    const dicom::ReadOnlyFile file(path);
    if (!file.IsOpen() || file.Stamp() != stamp) return false;
    const auto size = static_cast<size_t>(stamp.size);
    const auto head = static_cast<size_t>(samples_begin);
    const auto tail = static_cast<size_t>(samples_end);
    // Grown empty: what the buffer held is rewritten, never moved (which a
    // byte buffer does byte by byte), and a little room spare keeps the next
    // template of a few bytes more from growing it again.
    if (image.capacity() < size) {
        image.clear();
        image.reserve(size + size / 64);
    }
    image.resize(size);
    // Reads only the two parts around the samples. For a file of 525500 bytes with samples from
    // 1000 to 525288, that is 1000 bytes at the front and 212 at the end.
    return file.ReadAt(0, image.data(), head) == head &&
           file.ReadAt(samples_end, image.data() + tail, size - tail) == size - tail;
}

}  // namespace qv::convert

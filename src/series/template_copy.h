// What a run keeps of each template from the import's one read of it: the
// scanned record, the bytes in front of its pixel data and those after its
// samples (a few KB), and the stamp of the file as read. The new file is
// rebuilt from them around the encoded slice; a template whose file is no
// longer the one read is never rebuilt from its copy.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dicom/byte_buffer.h"
#include "dicom/dicom.h"
#include "dicom/file_bytes.h"
#include "dicom/read_only_file.h"

namespace qv::convert {

struct TemplateCopy {
    std::string path;
    std::shared_ptr<const TDicom> record;
    std::vector<uint8_t> head;  // [0, PixelDataPos)
    std::vector<uint8_t> tail;  // from the end of Rows x Columns samples to the end of the file
    dicom::FileStamp stamp;

    bool Empty() const { return !record; }
    // The file at path is still the one that was read.
    bool Unchanged() const;
    // The samples' bytes, read from the file at their place into samples (a
    // buffer reused from file to file); false, with samples empty, when the
    // file is no longer the one read or ends short of them.
    bool ReadSamples(dicom::ByteBuffer& samples) const;
    // The whole file as read into a buffer reused across slices, all but its
    // samples, which hold whatever the buffer held (the encoder writes them all).
    void Rebuild(dicom::ByteBuffer& image) const;
};

// Bytes of Rows x Columns 16-bit samples.
int64_t SampleBytes(const TDicom& record);

// Keeps what the writer needs of a scanned template whose image can go into a
// slice, from the file as it was scanned (its samples are not read). Empty
// when the file no longer holds the bytes around them.
TemplateCopy KeepTemplate(std::shared_ptr<const TDicom> record, dicom::FileBytes& file);

}  // namespace qv::convert

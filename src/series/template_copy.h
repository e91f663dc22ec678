// What a run keeps of each template from the import's one read of it: the
// scanned record (its compact part, and the whole record where the caller
// keeps it), where its samples lie, and the stamp of the file as read.
// The bytes around the samples are read again from the template when its new
// file is made (the header is a few KB, still in the page cache), so that a
// series of thousands of files holds no header bytes; a template whose file
// is no longer the one read is never rebuilt from its copy.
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
#include "series/compact_record.h"

namespace qv::convert {

struct CompressedSource;

struct TemplateCopy {
    std::string path;
    KeptRecord record;
    int64_t samples_begin = 0;  // PixelDataPos, within the file (its native image when compressed)
    int64_t samples_end = 0;    // the end of Rows x Columns samples, within the file
    dicom::FileStamp stamp;
    // A template whose pixel data is compressed: where its parts lie in its
    // file. Its record, offsets and images are those of the native image it
    // is read as (series/native_template.h). Null for an uncompressed one.
    std::shared_ptr<const CompressedSource> compressed;

    bool Empty() const { return !record; }
    // The file at path is still the one that was read.
    bool Unchanged() const;
    // The samples' bytes, read from the file at their place into samples (a
    // buffer reused from file to file); false, with samples empty, when the
    // file is no longer the one read or ends short of them, or (problem says
    // so when given) a compressed template's frame cannot be decoded.
    bool ReadSamples(dicom::ByteBuffer& samples, std::string* problem = nullptr) const;
    // The whole file into a buffer reused across slices, all but its samples,
    // which hold whatever the buffer held (the encoder writes them all). False,
    // with the buffer's contents undefined, when the file is no longer the one
    // read or ends short of its bytes.
    bool Rebuild(dicom::ByteBuffer& image) const;
};

// Bytes of Rows x Columns samples: 16-bit ones, or 8-bit ones for 8 bits allocated.
int64_t SampleBytes(const TDicom& record);

// Keeps what the writer needs of a scanned template whose image can go into a
// slice, from the file as it was scanned (its samples are not read). Empty
// when a read of the file came short of what it held when opened.
TemplateCopy KeepTemplate(std::shared_ptr<const TDicom> record, dicom::FileBytes& file);
// The same for a compressed template read as its native image: record is the
// native image's, source where its parts lie in the file.
TemplateCopy KeepCompressedTemplate(std::shared_ptr<const TDicom> record, const CompressedSource& source,
                                    dicom::FileBytes& file);

}  // namespace qv::convert

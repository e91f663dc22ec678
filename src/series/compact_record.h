// What the steps after the survey read of a template's scanned record: the
// few numbers of the writer (offsets and lengths of the values it patches,
// how the samples are stored), the rescale and the Instance Number, and apart
// the slice's geometry until the import has noted it. A scanned record holds
// some sixty texts of which they read none, so a series of thousands of files
// keeps this much per file, and the whole record only where a caller asks for
// it (the window reads the UIDs of a segmentation's slices from it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "series/slice_geometry.h"

namespace qv {
class TDicom;
}

namespace qv::convert {

struct CompactRecord {
    CompactRecord() = default;
    explicit CompactRecord(const TDicom& record);

    // How the data set and its samples are stored.
    bool little_endian = false;
    bool implicit_vr = false;
    int32_t file_size = 0;
    int32_t rows = 0;
    int32_t columns = 0;
    int32_t pixel_data_pos = 0;
    int32_t bits_allocated = 0;
    int32_t bits_stored = 0;
    int32_t high_bit = 0;
    int32_t pixel_representation = 0;
    double rescale_slope = 0;  // as the file's texts give them, in double
    double rescale_intercept = 0;

    // Where the values the writer patches lie (0: not met), and the lengths
    // of the texts the scan kept of the UIDs and the Protocol Name.
    int32_t image_type_pos = 0;
    int32_t series_description_pos = 0;
    int32_t protocol_name_pos = 0;
    int32_t series_instance_uid_pos = 0;
    int32_t sop_instance_uid_pos = 0;
    int32_t series_number_pos = 0;
    int32_t window_center_pos = 0;
    int32_t window_width_pos = 0;
    size_t series_instance_uid_length = 0;
    size_t sop_instance_uid_length = 0;
    size_t protocol_name_length = 0;

    int32_t series_number = 0;
    int32_t instance_number = 0;
};

// Where a template's slice lies until the import notes it on the series'
// grid: SliceGeometryOf its record (or why it has none), and whether its
// Image Type says mosaic.
struct SlicePlace {
    explicit SlicePlace(const TDicom& record);
    std::optional<SliceGeometry> geometry;
    std::string problem;
    bool mosaic = false;
};

// Bytes of rows x columns samples: 16-bit ones, or 8-bit ones for 8 bits allocated.
int64_t SampleBytes(const CompactRecord& record);

// The record of a kept template: its compact part always, its slice's place
// until the import has noted it, the whole scanned record while it is kept
// (get() and -> give it, null once dropped). Taking a whole record makes the
// other two. All are shared, so that a copy moved on leaves no more than
// three pointers behind, empty.
class KeptRecord {
public:
    KeptRecord& operator=(std::shared_ptr<const TDicom> whole);

    void DropWhole() { whole_.reset(); }
    void DropPlace() { place_.reset(); }

    explicit operator bool() const { return compact_ != nullptr; }
    const CompactRecord& Compact() const { return *compact_; }
    const SlicePlace* Place() const { return place_.get(); }  // null once dropped
    const TDicom* get() const { return whole_.get(); }
    const TDicom* operator->() const { return whole_.get(); }
    const TDicom& operator*() const { return *whole_; }

private:
    std::shared_ptr<const CompactRecord> compact_;
    std::shared_ptr<const SlicePlace> place_;
    std::shared_ptr<const TDicom> whole_;
};

}  // namespace qv::convert

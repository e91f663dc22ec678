/*
 * Cuts a scanned TDicom down to the numbers and the slice position that later steps need.
 * Assigning a whole record to a KeptRecord builds both smaller parts from it at once; after that
 * the whole record and the place can be dropped independently, and SampleBytes works from the
 * compact part alone.
 */
#include "series/compact_record.h"

#include <utility>

#include "dicom/dicom.h"
#include "series/placement.h"

namespace qv::convert {

CompactRecord::CompactRecord(const TDicom& record)
    : little_endian(record.LittleEndian),
      implicit_vr(record.ImplicitVR),
      file_size(record.FileSize),
      rows(record.Rows),
      columns(record.Columns),
      pixel_data_pos(record.PixelDataPos),
      bits_allocated(record.BitsAllocated),
      bits_stored(record.BitsStored),
      high_bit(record.HighBit),
      pixel_representation(record.PixelRepresentation),
      rescale_slope(record.RescaleSlope),
      rescale_intercept(record.RescaleIntercept),
      image_type_pos(record.ImageTypePos),
      series_description_pos(record.SeriesDescriptionPos),
      protocol_name_pos(record.ProtocolNamePos),
      series_instance_uid_pos(record.SeriesInstanceUIDPos),
      sop_instance_uid_pos(record.SOPInstanceUIDPos),
      series_number_pos(record.SeriesNumberPos),
      window_center_pos(record.WindowCenterPos),
      window_width_pos(record.WindowWidthPos),
      series_instance_uid_length(record.SeriesInstanceUID.size()),
      sop_instance_uid_length(record.SOPInstanceUID.size()),
      protocol_name_length(record.ProtocolName.size()),
      series_number(record.SeriesNumber),
      instance_number(record.InstanceNumber) {}

SlicePlace::SlicePlace(const TDicom& record) : mosaic(IsMosaic(record)) {
    // Set in the body because geometry is declared before problem: in the initializer list the
    // call would get the address of a string not yet constructed.
    geometry = SliceGeometryOf(record, &problem);
}

int64_t SampleBytes(const CompactRecord& record) {
    return int64_t{record.rows} * record.columns * (record.bits_allocated == 8 ? 1 : 2);
}

KeptRecord& KeptRecord::operator=(std::shared_ptr<const TDicom> whole) {
    // Both parts are made from *whole, so the move must come last. A null pointer empties all
    // three.
    compact_ = whole ? std::make_shared<const CompactRecord>(*whole) : nullptr;
    place_ = whole ? std::make_shared<const SlicePlace>(*whole) : nullptr;
    whole_ = std::move(whole);
    return *this;
}

}  // namespace qv::convert

// Encoding of the sample study's DICOM files: one CT Image Storage file per
// slice, explicit VR little endian, with a file meta header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

inline constexpr const char* kCtImageStorage = "1.2.840.10008.5.1.4.1.1.2";
inline constexpr const char* kExplicitVrLittleEndian = "1.2.840.10008.1.2.1";

// What every slice of the series shares.
struct DemoSeriesHeader {
    std::string implementation_class_uid;
    std::string study_uid;
    std::string series_uid;
    std::string frame_of_reference_uid;
    std::string date;  // YYYYMMDD
    std::string time;  // HHMMSS
    int32_t series_number = 1;
    std::string protocol_name;
    int32_t rows = 0;
    int32_t columns = 0;
    double pixel_spacing_mm = 1.0;  // rows and columns alike
    double slice_thickness_mm = 1.0;
    double first_position_mm[3] = {};  // of slice 0's first voxel, patient coordinates
    int32_t rescale_intercept = 0;     // slope 1
};

// One slice: its instance number, position along the patient's axis and
// stored values (Rows x Columns, row after row, 12 bits used of 16).
struct DemoSlice {
    int32_t instance_number = 0;
    std::string sop_instance_uid;
    double z_mm = 0.0;
    const uint16_t* stored_values = nullptr;
};

// The whole file, preamble to pixel data.
std::vector<uint8_t> EncodeDemoCtFile(const DemoSeriesHeader& series, const DemoSlice& slice);

}  // namespace qv

// Where the pixels of one imported DICOM slice lie in patient space (LPS+, mm),
// from the record's Image Position (Patient), Image Orientation (Patient) and
// Pixel Spacing texts: pixel (column c, row r) is at
//   position + c * column_spacing * row_direction + r * row_spacing * column_direction.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace qv {
class TDicom;
}

namespace qv::convert {

struct SliceGeometry {
    std::array<double, 3> position{};          // centre of the first stored pixel
    std::array<double, 3> row_direction{};     // along a row: the column index grows (unit)
    std::array<double, 3> column_direction{};  // down a column: the row index grows (unit)
    double row_spacing = 0;                    // Pixel Spacing[0]: between the centres of rows
    double column_spacing = 0;                 // Pixel Spacing[1]: between the centres of columns
};

// The slice's geometry, or none with `why` set (a missing or unreadable value,
// directions that are not two perpendicular unit vectors, a spacing that is
// not positive). Decimal texts are read with a full stop whatever the locale.
std::optional<SliceGeometry> SliceGeometryOf(const TDicom& record, std::string* why);

}  // namespace qv::convert

#include "series/slice_geometry.h"

#include <cmath>

#include "dicom/dicom.h"
#include "ui/runtime.h"

namespace qv::convert {
namespace {

// Texts as the scanner keeps them: at most two trailing blanks are gone, but a
// value may still hold a blank pad or a stray zero; StrToFloat allows blanks.
template <size_t n>
bool ParseAll(const std::array<std::string, n>& texts, double* out) {
    for (size_t i = 0; i < n; ++i) {
        if (texts[i].find_first_not_of(' ') == std::string::npos) return false;
        try {
            out[i] = static_cast<double>(StrToFloat(texts[i]));
        } catch (const EConvertError&) {
            return false;
        }
        if (!std::isfinite(out[i])) return false;
    }
    return true;
}

double Length(const std::array<double, 3>& v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// Directions are written rounded to a few digits; a tenth of a per cent off
// unit length or off a right angle is still what the scanner meant.
constexpr double kDirectionSlack = 1e-3;

}  // namespace

std::optional<SliceGeometry> SliceGeometryOf(const TDicom& record, std::string* why) {
    SliceGeometry g;
    double orientation[6], spacing[2];
    if (!ParseAll(record.ImagePositionPatient, g.position.data())) {
        *why = "no readable Image Position (Patient)";
        return std::nullopt;
    }
    if (!ParseAll(record.ImageOrientationPatient, orientation)) {
        *why = "no readable Image Orientation (Patient)";
        return std::nullopt;
    }
    if (!ParseAll(record.PixelSpacing, spacing)) {
        *why = "no readable Pixel Spacing";
        return std::nullopt;
    }
    if (!(spacing[0] > 0) || !(spacing[1] > 0)) {
        *why = "a Pixel Spacing that is not positive";
        return std::nullopt;
    }
    g.row_spacing = spacing[0];
    g.column_spacing = spacing[1];
    for (int i = 0; i < 3; ++i) {
        g.row_direction[i] = orientation[i];
        g.column_direction[i] = orientation[3 + i];
    }
    const double row_length = Length(g.row_direction), column_length = Length(g.column_direction);
    const double dot = g.row_direction[0] * g.column_direction[0] +
                       g.row_direction[1] * g.column_direction[1] +
                       g.row_direction[2] * g.column_direction[2];
    if (std::abs(row_length - 1) > kDirectionSlack || std::abs(column_length - 1) > kDirectionSlack ||
        std::abs(dot) > kDirectionSlack) {
        *why = "an Image Orientation (Patient) that is not two perpendicular unit vectors";
        return std::nullopt;
    }
    for (int i = 0; i < 3; ++i) {
        g.row_direction[i] /= row_length;
        g.column_direction[i] /= column_length;
    }
    return g;
}

}  // namespace qv::convert

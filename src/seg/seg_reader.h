// Reading a DICOM Segmentation object (Segmentation Storage): its segments
// with their labels and display colours, and its frames, each with the
// segment it belongs to, its place (Image Position (Patient)) and the source
// image it was derived from, over the series it references.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::seg {

inline constexpr const char* kSegmentationStorage = "1.2.840.10008.5.1.4.1.1.66.4";

struct Segment {
    uint16_t number = 0;           // Segment Number, from 1
    std::string label;             // Segment Label, empty when the file gives none
    std::array<uint8_t, 3> rgb{};  // the recommended display colour as sRGB, or a default
    bool colour_given = false;     // the file recommends the colour
};

struct SegFrame {
    uint16_t segment = 0;                           // the Segment Number it belongs to
    std::optional<std::array<double, 3>> position;  // Image Position (Patient), mm
    std::string source_sop_instance_uid;            // the image it was derived from, if named
};

struct Segmentation {
    std::string sop_instance_uid;
    std::vector<std::string> referenced_series;  // Series Instance UIDs it references
    int32_t rows = 0;
    int32_t columns = 0;
    bool fractional = false;   // FRACTIONAL (8-bit) rather than BINARY (1-bit) frames
    uint8_t max_fraction = 0;  // FRACTIONAL: the value that stands for a whole voxel
    std::vector<Segment> segments;
    std::vector<SegFrame> frames;
    // BINARY: the frames' bits one after another, least significant bit first,
    // a frame starting wherever the one before ended. FRACTIONAL: one byte a pixel.
    std::vector<uint8_t> pixels;

    // Whether pixel (row, column) of frame `frame` belongs to its segment; a
    // fractional pixel does from half the maximum on. Out of range: false.
    bool Covers(size_t frame, int32_t row, int32_t column) const;
    // The segment of that number, or null.
    const Segment* FindSegment(uint16_t number) const;
};

// Whether the file is a Segmentation Storage object; reads only the header up
// to the SOP Class UID. A file that cannot be read is not one. (On the DICOM
// toolkit, as ReadSegmentation; segmentation_reading.h tells the programs
// that do without it.)
bool IsSegmentationFile(const std::string& path);

// Reads the whole object. A file that is not a segmentation, or one whose
// segments, frames or pixel data are missing, contradict each other or come
// short, raises std::runtime_error with one line saying why (without the path).
Segmentation ReadSegmentation(const std::string& path);

// Makes these two the reader that IsSegmentation and LoadSegmentation
// (segmentation_reading.h) use: the programs that read segmentations call it
// at start.
void UseToolkitReader();

// The sRGB colour (0..255 each) of a DICOM CIELab triple (0..65535 each).
std::array<uint8_t, 3> RgbOfDicomLab(uint16_t l, uint16_t a, uint16_t b);

// A distinct colour for a segment whose file recommends none.
std::array<uint8_t, 3> DefaultSegmentColour(uint16_t number);

}  // namespace qv::seg

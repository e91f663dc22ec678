/*
 * Encodes one CT slice as a complete DICOM file in memory. EncodeDemoCtFile writes the data set
 * into an ElementWriter, from general attributes to pixel data, then puts the 128-byte preamble,
 * the DICM mark and the group made by FileMeta before it. The writer appends and does not sort, so
 * the order of the calls is the order in the file.
 */
#include "demo/demo_dicom.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace qv {
namespace {

// Appends explicit VR little endian elements; the caller adds them in
// ascending tag order. Values are padded to even length, UIDs with a zero
// byte, texts with a blank.
class ElementWriter {
public:
    // Padding comes before the header because the length field must count the pad byte: the text
    // 120 is written with length 4. An empty value gives a header with length 0.
    void Text(uint16_t group, uint16_t element, const char vr[2], std::string value) {
        if (value.size() % 2 != 0) value.push_back(std::strncmp(vr, "UI", 2) == 0 ? '\0' : ' ');
        Header(group, element, vr, static_cast<uint32_t>(value.size()));
        bytes_.insert(bytes_.end(), value.begin(), value.end());
    }
    void Number(uint16_t group, uint16_t element, int64_t value) {  // IS
        Text(group, element, "IS", std::to_string(value));
    }
    void Decimal(uint16_t group, uint16_t element, double value) {  // DS
        Text(group, element, "DS", FormatDecimal(value));
    }
    void UnsignedShort(uint16_t group, uint16_t element, uint16_t value) {
        Header(group, element, "US", 2);
        U16(value);
    }
    void UnsignedLong(uint16_t group, uint16_t element, uint32_t value) {
        Header(group, element, "UL", 4);
        U32(value);
    }
    // Unlike Text, this adds no padding, so the data must already have an even size, as the
    // version bytes and the 16-bit pixels do.
    void Bytes(uint16_t group, uint16_t element, const char vr[2], const uint8_t* data, uint32_t size) {
        Header(group, element, vr, size);
        bytes_.insert(bytes_.end(), data, data + size);
    }
    // Returns a reference so that FileMeta can move the bytes out instead of copying them.
    std::vector<uint8_t>& Result() { return bytes_; }

    static std::string FormatDecimal(double value) {
        char text[32];
        // Six significant digits keep the text within the 16 characters a DS value may have;
        // 1234.5678 becomes 1234.57.
        std::snprintf(text, sizeof text, "%.6g", value);
        return text;
    }

private:
    static bool HasLongLength(const char vr[2]) {
        // The VR need not end in a zero byte, so just two characters are compared.
        for (const char* long_vr : {"OB", "OW", "OF", "SQ", "UT", "UN"})
            if (std::strncmp(vr, long_vr, 2) == 0) return true;
        return false;
    }
    // The long form has two reserved zero bytes and a 32-bit length, 12 bytes in all; the short
    // form has a 16-bit length and takes 8. A reader picks the form by the VR, so a wrong choice
    // here would shift everything after it.
    void Header(uint16_t group, uint16_t element, const char vr[2], uint32_t length) {
        U16(group);
        U16(element);
        bytes_.push_back(static_cast<uint8_t>(vr[0]));
        bytes_.push_back(static_cast<uint8_t>(vr[1]));
        if (HasLongLength(vr)) {
            U16(0);
            U32(length);
        } else {
            if (length > 0xFFFF) throw std::length_error("DICOM value too long for its VR");
            U16(static_cast<uint16_t>(length));
        }
    }
    // Shifting puts the low byte first on any machine: 0x7FE0 becomes E0 7F.
    void U16(uint16_t v) {
        bytes_.push_back(static_cast<uint8_t>(v));
        bytes_.push_back(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }

    std::vector<uint8_t> bytes_;
};

// The group opens with its own length, which counts the bytes after that element, so the other
// elements are encoded first and measured.
std::vector<uint8_t> FileMeta(const DemoSeriesHeader& series, const DemoSlice& slice) {
    ElementWriter rest;
    const uint8_t version[2] = {0x00, 0x01};
    rest.Bytes(0x0002, 0x0001, "OB", version, 2);
    // The class and instance UIDs here must equal elements 0008,0016 and 0008,0018 of the data
    // set.
    rest.Text(0x0002, 0x0002, "UI", kCtImageStorage);
    rest.Text(0x0002, 0x0003, "UI", slice.sop_instance_uid);
    rest.Text(0x0002, 0x0010, "UI", kExplicitVrLittleEndian);
    rest.Text(0x0002, 0x0012, "UI", series.implementation_class_uid);
    rest.Text(0x0002, 0x0013, "SH", "QUORVANE_DEMO");

    ElementWriter meta;
    meta.UnsignedLong(0x0002, 0x0000, static_cast<uint32_t>(rest.Result().size()));
    std::vector<uint8_t> bytes = std::move(meta.Result());
    bytes.insert(bytes.end(), rest.Result().begin(), rest.Result().end());
    return bytes;
}

std::string Triplet(double a, double b, double c) {
    return ElementWriter::FormatDecimal(a) + "\\" + ElementWriter::FormatDecimal(b) + "\\" +
           ElementWriter::FormatDecimal(c);
}

}  // namespace

// stored_values must point to rows x columns values; a pointer carries no length, so only null can
// be refused here.
std::vector<uint8_t> EncodeDemoCtFile(const DemoSeriesHeader& series, const DemoSlice& slice) {
    if (series.rows <= 0 || series.columns <= 0 || slice.stored_values == nullptr)
        throw std::invalid_argument("demo slice without pixels");
    ElementWriter w;
    // SOP common, general study, series, equipment and image.
    w.Text(0x0008, 0x0005, "CS", "ISO_IR 100");
    w.Text(0x0008, 0x0008, "CS", "ORIGINAL\\PRIMARY\\AXIAL");
    w.Text(0x0008, 0x0012, "DA", series.date);
    w.Text(0x0008, 0x0013, "TM", series.time);
    w.Text(0x0008, 0x0016, "UI", kCtImageStorage);
    w.Text(0x0008, 0x0018, "UI", slice.sop_instance_uid);
    w.Text(0x0008, 0x0020, "DA", series.date);
    w.Text(0x0008, 0x0021, "DA", series.date);
    w.Text(0x0008, 0x0022, "DA", series.date);
    w.Text(0x0008, 0x0023, "DA", series.date);
    w.Text(0x0008, 0x0030, "TM", series.time);
    w.Text(0x0008, 0x0031, "TM", series.time);
    w.Text(0x0008, 0x0032, "TM", series.time);
    w.Text(0x0008, 0x0033, "TM", series.time);
    // DICOM wants some attributes present even when their value is unknown, so they are written
    // empty rather than left out.
    w.Text(0x0008, 0x0050, "SH", "");
    w.Text(0x0008, 0x0060, "CS", "CT");
    w.Text(0x0008, 0x0070, "LO", "Quorvane");
    w.Text(0x0008, 0x0090, "PN", "");
    w.Text(0x0008, 0x1030, "LO", "Quorvane demo study");
    w.Text(0x0008, 0x103E, "LO", "Phantom, axial");
    w.Text(0x0008, 0x1090, "LO", "Phantom generator");
    // Patient.
    w.Text(0x0010, 0x0010, "PN", "Demo^Phantom");
    w.Text(0x0010, 0x0020, "LO", "QV-DEMO-0001");
    w.Text(0x0010, 0x0030, "DA", "");
    w.Text(0x0010, 0x0040, "CS", "O");
    // Acquisition.
    w.Text(0x0018, 0x0015, "CS", "ABDOMEN");  // an unpaired part: no laterality
    w.Decimal(0x0018, 0x0050, series.slice_thickness_mm);
    w.Text(0x0018, 0x0060, "DS", "120");
    w.Text(0x0018, 0x1030, "LO", series.protocol_name);
    w.Text(0x0018, 0x5100, "CS", "HFS");
    // Relationship and image plane.
    w.Text(0x0020, 0x000D, "UI", series.study_uid);
    w.Text(0x0020, 0x000E, "UI", series.series_uid);
    w.Text(0x0020, 0x0010, "SH", "1");
    w.Number(0x0020, 0x0011, series.series_number);
    w.Number(0x0020, 0x0012, 1);
    w.Number(0x0020, 0x0013, slice.instance_number);
    // The in-plane position is shared by the whole series; only z differs from slice to slice.
    w.Text(0x0020, 0x0032, "DS",
           Triplet(series.first_position_mm[0], series.first_position_mm[1], slice.z_mm));
    w.Text(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0");
    w.Text(0x0020, 0x0052, "UI", series.frame_of_reference_uid);
    w.Text(0x0020, 0x1040, "LO", "");
    w.Decimal(0x0020, 0x1041, slice.z_mm);
    // Image pixel, window and rescale.
    w.UnsignedShort(0x0028, 0x0002, 1);
    w.Text(0x0028, 0x0004, "CS", "MONOCHROME2");
    w.UnsignedShort(0x0028, 0x0010, static_cast<uint16_t>(series.rows));
    w.UnsignedShort(0x0028, 0x0011, static_cast<uint16_t>(series.columns));
    const std::string spacing = ElementWriter::FormatDecimal(series.pixel_spacing_mm);
    w.Text(0x0028, 0x0030, "DS", spacing + "\\" + spacing);
    // 16 bits allocated, 12 stored, highest bit 11, unsigned: stored values run from 0 to 4095.
    w.UnsignedShort(0x0028, 0x0100, 16);
    w.UnsignedShort(0x0028, 0x0101, 12);
    w.UnsignedShort(0x0028, 0x0102, 11);
    w.UnsignedShort(0x0028, 0x0103, 0);
    w.Text(0x0028, 0x1050, "DS", "40");
    w.Text(0x0028, 0x1051, "DS", "400");
    // With slope 1, an intercept of -1024 would turn the stored value 1064 into 40 HU, the centre
    // of the window above.
    w.Text(0x0028, 0x1052, "DS", std::to_string(series.rescale_intercept));
    w.Text(0x0028, 0x1053, "DS", "1");
    w.Text(0x0028, 0x1054, "LO", "HU");

    const size_t samples = static_cast<size_t>(series.rows) * series.columns;
    std::vector<uint8_t> pixels(samples * 2);
    for (size_t i = 0; i < samples; ++i) {
        // Splitting each value by hand keeps the pixel data little endian whatever the machine's
        // byte order.
        pixels[2 * i] = static_cast<uint8_t>(slice.stored_values[i]);
        pixels[2 * i + 1] = static_cast<uint8_t>(slice.stored_values[i] >> 8);
    }
    w.Bytes(0x7FE0, 0x0010, "OW", pixels.data(), static_cast<uint32_t>(pixels.size()));

    std::vector<uint8_t> file(128, 0);
    file.insert(file.end(), {'D', 'I', 'C', 'M'});
    const std::vector<uint8_t> meta = FileMeta(series, slice);
    file.insert(file.end(), meta.begin(), meta.end());
    file.insert(file.end(), w.Result().begin(), w.Result().end());
    return file;
}

}  // namespace qv

/*
 * Assembles a DICOM file in memory, element by element, from the settings of a SliceFixture.
 * Bytes() first writes the data set and its pixel data through one Writer, then builds the
 * preamble and file meta group and puts them in front when they are wanted. A Writer only appends
 * to its own bytes, so the order of calls is the order in the file, and the elements are written
 * in ascending tag order. Separate Writers let the meta group and the pixel data be measured
 * before the headers that state their lengths.
 */
#include "slice_fixture.h"

namespace qv::test {
namespace {

class Writer {
public:
    Writer(bool little, bool implicit) : little_(little), implicit_(implicit) {}

    void U16(uint16_t v) {
        bytes.push_back(static_cast<uint8_t>(little_ ? v : v >> 8));
        bytes.push_back(static_cast<uint8_t>(little_ ? v >> 8 : v));
    }
    void U32(uint32_t v) {
        if (little_ || implicit_) {
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        } else {
            for (int i = 3; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    }
    // Implicit VR stores no type, just a 32-bit length. In explicit VR, the four types listed take
    // two reserved zero bytes and a 32-bit length; the others take a 16-bit length, so their
    // values must stay below 65536 bytes.
    void Header(uint16_t group, uint16_t element, std::string_view vr, uint32_t length) {
        U16(group);
        U16(element);
        if (implicit_) return U32(length);
        bytes.insert(bytes.end(), vr.begin(), vr.end());
        if (vr == "OB" || vr == "OW" || vr == "UN" || vr == "SQ") {
            U16(0);
            U32(length);
        } else {
            U16(static_cast<uint16_t>(length));
        }
    }
    // A text value padded to even length: UIDs with a zero byte, others with a blank.
    void Text(uint16_t group, uint16_t element, std::string_view vr, std::string value) {
        // Padding comes before the header because the stated length must include it: the 9
        // characters of "1.2.3.4.5" are written as 10 bytes.
        if (value.size() % 2) value += vr == "UI" ? '\0' : ' ';
        Header(group, element, vr, static_cast<uint32_t>(value.size()));
        bytes.insert(bytes.end(), value.begin(), value.end());
    }
    void US(uint16_t group, uint16_t element, uint16_t value) {
        Header(group, element, "US", 2);
        U16(value);
    }

    std::vector<uint8_t> bytes;

private:
    bool little_;
    bool implicit_;
};

}  // namespace

std::vector<uint16_t> Ramp(int count, uint16_t base) {
    std::vector<uint16_t> samples(static_cast<size_t>(count));
    // The cast wraps past 65535: a base of 65535 gives 65535, 0, 1 and so on.
    for (int i = 0; i < count; ++i) samples[static_cast<size_t>(i)] = static_cast<uint16_t>(base + i);
    return samples;
}

std::vector<uint8_t> SliceFixture::Bytes() const {
    Writer data(little, implicit);
    if (image_type) data.Text(0x0008, 0x0008, "CS", *image_type);
    data.Text(0x0008, 0x0016, "UI", sop_class);
    data.Text(0x0008, 0x0018, "UI", sop_uid);
    data.Text(0x0008, 0x0060, "CS", "CT");
    if (protocol) data.Text(0x0018, 0x1030, "LO", *protocol);
    data.Text(0x0020, 0x000D, "UI", study_uid);
    data.Text(0x0020, 0x000E, "UI", series_uid);
    if (series_number) data.Text(0x0020, 0x0011, "IS", *series_number);
    data.Text(0x0020, 0x0013, "IS", instance_number);
    if (position) data.Text(0x0020, 0x0032, "DS", *position);
    if (orientation) data.Text(0x0020, 0x0037, "DS", *orientation);
    data.US(0x0028, 0x0002, 1);
    data.Text(0x0028, 0x0004, "CS", photometric);
    if (frames) data.Text(0x0028, 0x0008, "IS", *frames);
    data.US(0x0028, 0x0010, static_cast<uint16_t>(rows));
    data.US(0x0028, 0x0011, static_cast<uint16_t>(columns));
    if (pixel_spacing) data.Text(0x0028, 0x0030, "DS", *pixel_spacing);
    data.US(0x0028, 0x0100, static_cast<uint16_t>(bits));
    // Each default follows from the value before it: 16 bits allocated give 16 stored and high bit
    // 15, while setting bits_stored to 12 alone gives high bit 11.
    const int stored = bits_stored.value_or(bits);
    data.US(0x0028, 0x0101, static_cast<uint16_t>(stored));
    data.US(0x0028, 0x0102, static_cast<uint16_t>(high_bit.value_or(stored - 1)));
    data.US(0x0028, 0x0103, static_cast<uint16_t>(pixel_representation));
    if (intercept) data.Text(0x0028, 0x1052, "DS", *intercept);
    if (slope) data.Text(0x0028, 0x1053, "DS", *slope);

    std::vector<uint8_t> pixels;
    // pixel_bytes go in unchanged, whatever the byte order. Otherwise the samples are written in
    // the data set's byte order, and an empty list stands for rows x columns zeros: 32 bytes for
    // the default 4 x 4.
    if (pixel_bytes) {
        pixels = *pixel_bytes;
    } else {
        Writer sample_writer(little, false);
        const std::vector<uint16_t> values =
            samples.empty() ? std::vector<uint16_t>(static_cast<size_t>(rows * columns)) : samples;
        for (uint16_t v : values) sample_writer.U16(v);
        pixels = sample_writer.bytes;
    }
    data.Header(0x7FE0, 0x0010, bits == 8 ? "OB" : "OW", static_cast<uint32_t>(pixels.size()));
    data.bytes.insert(data.bytes.end(), pixels.begin(), pixels.end());

    std::vector<uint8_t> file;
    if (meta) {
        std::string syntax = transfer_syntax;
        // An explicit transfer_syntax changes only this label; the data set above is still encoded
        // by little and implicit. When it is left empty, implicit is looked at before little.
        if (syntax.empty()) syntax = implicit ? kImplicitLittle : little ? kExplicitLittle : kExplicitBig;
        // The meta group is explicit VR, little endian, whatever the data set uses.
        Writer group(true, false);
        group.Header(0x0002, 0x0001, "OB", 2);
        group.bytes.push_back(0);
        group.bytes.push_back(1);
        group.Text(0x0002, 0x0002, "UI", sop_class);
        group.Text(0x0002, 0x0003, "UI", meta_sop_uid.value_or(sop_uid));
        group.Text(0x0002, 0x0010, "UI", syntax);
        group.Text(0x0002, 0x0012, "UI", "1.2.3.4.5");
        // The group length counts the bytes after its own element, so it can be written only once
        // the group is complete.
        Writer length(true, false);
        length.Header(0x0002, 0x0000, "UL", 4);
        length.U32(static_cast<uint32_t>(group.bytes.size()));
        // DICOM files start with a 128-byte preamble followed by "DICM"; without meta the result
        // starts directly with the data set.
        file.assign(128, 0);
        file.insert(file.end(), {'D', 'I', 'C', 'M'});
        file.insert(file.end(), length.bytes.begin(), length.bytes.end());
        file.insert(file.end(), group.bytes.begin(), group.bytes.end());
    }
    file.insert(file.end(), data.bytes.begin(), data.bytes.end());
    return file;
}

}  // namespace qv::test

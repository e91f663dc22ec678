/*
 * Turns the first bytes of a NIfTI-1 or NIfTI-2 file into a NiftiHeader, or throws a NiftiError
 * that begins with the given name. ParseNiftiHeader learns byte order and format from the first
 * four bytes and checks the length before it reads fields at fixed offsets, because the field
 * reader knows no bounds. Magic, dimensions, datatype and memory are then checked in that order,
 * and scaling and voxel offset are settled last. NiftiHeaderBlockSize makes the same four-byte
 * test by itself, so a caller can learn how much to read before parsing.
 */
#include "nifti/nifti_header.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace qv {
namespace {

// These values also reveal the byte order: 348 is 0x0000015C, which reads as 0x5C010000 in the
// wrong order and so matches neither constant.
constexpr int32_t kNifti1SizeofHdr = 348;
constexpr int32_t kNifti2SizeofHdr = 540;

// Field reader for one byte order; the host's own order does not matter.
class Fields {
public:
    // The bytes are borrowed and their length is not known here: the caller must keep them alive
    // and have checked that every offset it asks for lies inside.
    Fields(const uint8_t* bytes, bool big_endian) : bytes_(bytes), big_endian_(big_endian) {}

    // Builds the value from shifts, one byte at a time, so src needs no alignment. The bytes 01 5C
    // read as big-endian with width 2 get shifts 8 and 0: 0x100 + 0x5C = 348. Width may be at most
    // 8.
    uint64_t Unsigned(size_t offset, int width) const {
        uint64_t value = 0;
        for (int i = 0; i < width; ++i) {
            const int shift = big_endian_ ? 8 * (width - 1 - i) : 8 * i;
            value |= uint64_t{bytes_[offset + i]} << shift;
        }
        return value;
    }
    // The cast to the field's own width restores the sign: FF FF is 65535 as unsigned and -1 here.
    int16_t Int16(size_t offset) const { return static_cast<int16_t>(Unsigned(offset, 2)); }
    int32_t Int32(size_t offset) const { return static_cast<int32_t>(Unsigned(offset, 4)); }
    int64_t Int64(size_t offset) const { return static_cast<int64_t>(Unsigned(offset, 8)); }
    float Float32(size_t offset) const {
        const auto bits = static_cast<uint32_t>(Unsigned(offset, 4));
        float value;
        // Copies the bit pattern; a cast would convert the number instead.
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    double Float64(size_t offset) const {
        const uint64_t bits = Unsigned(offset, 8);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // Callers pass 4 for a three-letter magic, so that its closing zero is compared as well.
    bool Has(size_t offset, const char* text, size_t length) const {
        return std::memcmp(bytes_ + offset, text, length) == 0;
    }

private:
    const uint8_t* bytes_;
    bool big_endian_;
};

int32_t ReadSizeofHdr(const uint8_t* first4, bool big_endian) {
    return Fields(first4, big_endian).Int32(0);
}

// Used only to word a refusal: for a code not listed here the message gives the bare number.
const char* UnsupportedTypeName(int16_t datatype) {
    switch (datatype) {
        case 1:
            return "binary";
        case 32:
            return "complex64";
        case 128:
            return "RGB24";
        case 1024:
            return "int64";
        case 1280:
            return "uint64";
        case 1536:
            return "float128";
        case 1792:
            return "complex128";
        case 2048:
            return "complex256";
        case 2304:
            return "RGBA32";
        default:
            return nullptr;
    }
}

uint64_t PhysicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 when it cannot tell. The largest value then stands for the memory, so an
    // unknown size does not refuse a volume.
    if (pages <= 0 || page_size <= 0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

// Whole GiB, rounded up; sizes beyond any integer type (NIfTI-2 extents are
// 64-bit) in powers of ten.
std::string GiB(long double bytes) {
    // A 512 x 512 x 200 volume of floats takes 209715200 bytes, about 0.2 GiB, and is given as 1.
    const long double gib = std::ceil(bytes / (1024.0L * 1024.0L * 1024.0L));
    // 1e18 lies below the limit of unsigned long long, so the cast stays in range.
    if (gib < 1e18L) return std::to_string(static_cast<unsigned long long>(gib));
    char text[32];
    std::snprintf(text, sizeof text, "%.3Lg", gib);
    return text;
}

// Where the voxels start: vox_offset when it is a usable position past the
// header block, else right after the block.
int64_t VoxelOffset(long double vox_offset, int64_t header_block) {
    // The finite test comes first because a NaN would pass both comparisons and reach the cast.
    // For a pair header_block is 0, so only a negative or non-finite offset is replaced; in a
    // single file an offset of 0 becomes the end of the block.
    if (!std::isfinite(vox_offset) || vox_offset < static_cast<long double>(header_block))
        return header_block;
    if (vox_offset >= static_cast<long double>(kFarVoxelOffset))
        return kFarVoxelOffset;  // past any file: every voxel is missing
    // Both ends are bounded by now, so the cast is defined; a fraction is dropped.
    return static_cast<int64_t>(vox_offset);
}

// The magic says where the voxels are: "ni1" ("ni2") in a .img beside the
// header, "n+1" ("n+2") after the header in its own file. A pair's header
// without either is ANALYZE 7.5, whose orientation and scaling NIfTI-1 made
// definite; it is not read as NIfTI.
void CheckPairMagic(bool pair_magic, bool single_file_magic, const NiftiHeader& header,
                    const std::string& name) {
    const std::string version = std::to_string(header.format);
    if (!header.pair && pair_magic) {
        throw NiftiError(name + ": the header of a .hdr/.img pair (magic \"ni" + version +
                         "\") under another name; open the pair by its .hdr or .img name");
    }
    // Tested before the missing pair magic below, which would otherwise call this header ANALYZE
    // 7.5.
    if (header.pair && single_file_magic) {
        throw NiftiError(name + ": a single-file NIfTI-" + version + " header (magic \"n+" + version +
                         "\"), not the header of a .hdr/.img pair");
    }
    if (header.pair && !pair_magic) {
        if (header.format == 1) {
            throw NiftiError(name +
                             " is an ANALYZE 7.5 header, not NIfTI-1: it lacks the \"ni1\" magic, so the "
                             "orientation and scaling of its voxels are not defined; save it as NIfTI first");
        }
        throw NiftiError(name + ": a NIfTI-2 header without the \"ni2\" magic of a .hdr/.img pair");
    }
}

// dim[0] says how many of dim[1] to dim[7] are used; those past it count as
// 1 whatever they hold (`dims` is changed so). Returns the number of 3-D
// volumes: dim[4] of a 4-D file, else 1. A fifth to seventh dimension (vector
// or tensor voxels, several series) is refused: no DICOM slice holds it.
int64_t VolumeCount(int64_t dims[8], const std::string& name) {
    // dims[0] bounds the loop below and must be checked before it is used there.
    if (dims[0] < 1 || dims[0] > 7) {
        throw NiftiError(name + ": dim[0] is " + std::to_string(dims[0]) +
                         ", not a number of dimensions from 1 to 7");
    }
    // With dim[0] = 3 and dim[4] = 0, dim[4] becomes 1 here, so the file counts as one volume
    // instead of being refused further down.
    for (int i = static_cast<int>(dims[0]) + 1; i < 8; ++i) dims[i] = 1;
    for (int i = 5; i < 8; ++i) {
        if (dims[i] > 1) {
            throw NiftiError(name + ": dim[" + std::to_string(i) + "] is " + std::to_string(dims[i]) +
                             ": only 3-D volumes and 4-D series of them can be read (dim[5] to dim[7] "
                             "must be 1)");
        }
    }
    // The upper limit lets the count fit the 32-bit field it ends in.
    if (dims[4] < 1 || dims[4] > std::numeric_limits<int32_t>::max()) {
        throw NiftiError(name + ": dim[4] is " + std::to_string(dims[4]) +
                         ", not a number of volumes (1 or more)");
    }
    return dims[4];
}

}  // namespace

// Needs four readable bytes; returns 0 when they match neither format in either byte order.
size_t NiftiHeaderBlockSize(const uint8_t* first4) {
    for (const bool big : {false, true}) {
        const int32_t sizeof_hdr = ReadSizeofHdr(first4, big);
        if (sizeof_hdr == kNifti1SizeofHdr) return kNifti1HeaderBlock;
        if (sizeof_hdr == kNifti2SizeofHdr) return kNifti2HeaderBlock;
    }
    return 0;
}

// This list decides what is supported: ParseNiftiHeader refuses a datatype that gets nullptr here.
// A type added here also needs its size in NiftiDatatypeSize and a converter in ConverterFor.
const char* NiftiDatatypeName(int16_t datatype) {
    switch (datatype) {
        case kNiftiUInt8:
            return "Unsigned Char";
        case kNiftiInt8:
            return "Signed Char";
        case kNiftiUInt16:
            return "Unsigned Short Int";
        case kNiftiInt16:
            return "Signed Short Int";
        case kNiftiUInt32:
            return "Unsigned Int";
        case kNiftiInt32:
            return "Signed Int";
        case kNiftiFloat32:
            return "Float";
        case kNiftiFloat64:
            return "Double";
        default:
            return nullptr;
    }
}

// Bytes per stored voxel, 0 for a datatype that is not supported.
int NiftiDatatypeSize(int16_t datatype) {
    switch (datatype) {
        case kNiftiUInt8:
        case kNiftiInt8:
            return 1;
        case kNiftiUInt16:
        case kNiftiInt16:
            return 2;
        case kNiftiUInt32:
        case kNiftiInt32:
        case kNiftiFloat32:
            return 4;
        case kNiftiFloat64:
            return 8;
        default:
            return 0;
    }
}

NiftiHeader ParseNiftiHeader(const uint8_t* bytes, size_t size, const std::string& name,
                             NiftiStorage storage) {
    // The search for sizeof_hdr below reads four bytes.
    if (size < 4) {
        throw NiftiError(name + ": too short for a NIfTI header (" + std::to_string(size) + " bytes)");
    }
    NiftiHeader header;
    bool found = false;
    for (const bool big : {false, true}) {
        const int32_t sizeof_hdr = ReadSizeofHdr(bytes, big);
        if (sizeof_hdr == kNifti1SizeofHdr || sizeof_hdr == kNifti2SizeofHdr) {
            header.big_endian = big;
            header.format = sizeof_hdr == kNifti1SizeofHdr ? 1 : 2;
            found = true;
            break;
        }
    }
    if (!found) {
        // Neither order matched, so the number shown is simply the little-endian reading.
        throw NiftiError(name + ": not a NIfTI-1 or NIfTI-2 file (sizeof_hdr is " +
                         std::to_string(ReadSizeofHdr(bytes, false)) + ", not 348 or 540)");
    }
    header.header_block = header.format == 1 ? kNifti1HeaderBlock : kNifti2HeaderBlock;
    header.pair = storage == NiftiStorage::kPair;
    // A pair's .hdr may end with the header itself, without the extension flag.
    const int64_t needed =
        header.pair ? (header.format == 1 ? kNifti1SizeofHdr : kNifti2SizeofHdr) : header.header_block;
    // Every field read below ends within this length: the last of NIfTI-1 is the magic, bytes 344
    // to 347, and the last of NIfTI-2 is srow, which ends before byte 496.
    if (size < static_cast<size_t>(needed)) {
        throw NiftiError(name + ": too short for a NIfTI-" + std::to_string(header.format) + " header (" +
                         std::to_string(size) + " bytes, the header takes " + std::to_string(needed) + ")");
    }

    const Fields f(bytes, header.big_endian);
    int64_t stored_dims[8];
    long double vox_offset;
    if (header.format == 1) {
        // The magic comes before the other fields, so that a header of the wrong kind is named as
        // such and not refused for some odd dimension.
        CheckPairMagic(f.Has(344, "ni1", 4), f.Has(344, "n+1", 4), header, name);
        // NIfTI-1 keeps its dimensions in 16 bits and NIfTI-2 in 64; both go into the same 64-bit
        // array, so the checks after this branch serve both.
        for (int i = 0; i < 8; ++i) stored_dims[i] = f.Int16(40 + 2 * i);
        header.datatype = f.Int16(70);
        vox_offset = f.Float32(108);
        header.stored_slope = f.Float32(112);
        header.stored_intercept = f.Float32(116);
        for (int i = 0; i < 4; ++i) header.pixdim[i] = f.Float32(76 + 4 * i);
        header.qform_code = f.Int16(252);
        header.sform_code = f.Int16(254);
        for (int i = 0; i < 3; ++i) header.quatern[i] = f.Float32(256 + 4 * i);
        for (int i = 0; i < 3; ++i) header.qoffset[i] = f.Float32(268 + 4 * i);
        // Each row holds four floats, 16 bytes: row 2, column 3 is at 280 + 32 + 12 = 324.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) header.srow[r][c] = f.Float32(280 + 16 * r + 4 * c);
    } else {
        // The same fields in NIfTI-2, at other offsets and mostly wider: the magic moves to byte
        // 4, right after sizeof_hdr, and the floats become doubles.
        CheckPairMagic(f.Has(4, "ni2", 4), f.Has(4, "n+2", 4), header, name);
        header.datatype = f.Int16(12);
        for (int i = 0; i < 8; ++i) stored_dims[i] = f.Int64(16 + 8 * i);
        vox_offset = static_cast<long double>(f.Int64(168));
        header.stored_slope = f.Float64(176);
        header.stored_intercept = f.Float64(184);
        for (int i = 0; i < 4; ++i) header.pixdim[i] = f.Float64(104 + 8 * i);
        header.qform_code = f.Int32(344);
        header.sform_code = f.Int32(348);
        for (int i = 0; i < 3; ++i) header.quatern[i] = f.Float64(352 + 8 * i);
        for (int i = 0; i < 3; ++i) header.qoffset[i] = f.Float64(376 + 8 * i);
        // Rows of four doubles are 32 bytes apart: row 2, column 3 is at 400 + 64 + 24 = 488.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) header.srow[r][c] = f.Float64(400 + 32 * r + 8 * c);
    }

    // This must run before the extents are taken, because it sets unused ones to 1: a file with
    // dim[0] = 2 and 256 x 256 pixels then passes as 256 x 256 x 1, whatever dim[3] held.
    const int64_t volumes = VolumeCount(stored_dims, name);
    const int64_t dims[3] = {stored_dims[1], stored_dims[2], stored_dims[3]};
    if (dims[0] < 1 || dims[1] < 1 || dims[2] < 1) {
        throw NiftiError(name + ": matrix size " + std::to_string(dims[0]) + " x " + std::to_string(dims[1]) +
                         " x " + std::to_string(dims[2]) +
                         " is not a volume (dim[1] to dim[3] must be 1 or more)");
    }
    const char* type_name = NiftiDatatypeName(header.datatype);
    if (type_name == nullptr) {
        // A known but unsupported type is named, so datatype 128 is reported as "128 (RGB24)".
        const char* other = UnsupportedTypeName(header.datatype);
        throw NiftiError(name + ": datatype " + std::to_string(header.datatype) +
                         (other ? std::string(" (") + other + ")" : std::string()) +
                         " is not supported (8, 16 and 32-bit integers, 32 and 64-bit floats are)");
    }
    header.bytes_per_voxel = NiftiDatatypeSize(header.datatype);

    // The volume holds 32-bit floats; it must fit the size fields and memory.
    const long double float_bytes = static_cast<long double>(dims[0]) * dims[1] * dims[2] * sizeof(float);
    const uint64_t memory = PhysicalMemoryBytes();
    constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
    // The size was multiplied as long double because three 64-bit extents can overflow an integer.
    // It covers one 3-D volume, not the whole series, and is compared with all the memory
    // installed, not with what is free.
    if (dims[0] > kInt32Max || dims[1] > kInt32Max || dims[2] > kInt32Max ||
        float_bytes > static_cast<long double>(std::numeric_limits<ptrdiff_t>::max()) ||
        float_bytes > static_cast<long double>(memory)) {
        throw NiftiError(name + ": a " + std::to_string(dims[0]) + " x " + std::to_string(dims[1]) + " x " +
                         std::to_string(dims[2]) + " volume needs " + GiB(float_bytes) +
                         " GiB, more than this computer's memory (" + GiB(static_cast<long double>(memory)) +
                         " GiB)");
    }
    // The casts lose nothing: the extents were held to the 32-bit range just above, and the volume
    // count in VolumeCount.
    header.columns = static_cast<int32_t>(dims[0]);
    header.rows = static_cast<int32_t>(dims[1]);
    header.slices = static_cast<int32_t>(dims[2]);
    header.volumes = static_cast<int32_t>(volumes);

    // A slope of 0 or one that is not a number means the values are stored unscaled.
    if (header.stored_slope == 0.0 || !std::isfinite(header.stored_slope)) {
        // The stored intercept is dropped along with the slope; stored_slope and stored_intercept
        // keep what the file said.
        header.slope = 1.0;
        header.intercept = 0.0;
    } else {
        header.slope = header.stored_slope;
        // A valid slope is kept even when the intercept is not finite, which then counts as 0.
        header.intercept = std::isfinite(header.stored_intercept) ? header.stored_intercept : 0.0;
    }
    // A pair's voxels have a file of their own, so their offset may be as low as 0.
    header.voxel_offset = VoxelOffset(vox_offset, header.pair ? 0 : header.header_block);
    return header;
}

}  // namespace qv

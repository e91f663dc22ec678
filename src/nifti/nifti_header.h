// The header of a NIfTI volume (a single .nii or .nii.gz file, or the .hdr of
// a .hdr/.img pair), in either byte order, NIfTI-1 (348-byte header) or
// NIfTI-2 (540-byte header): only the fields the loader needs, already checked
// and with the scaling rule applied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace qv {

// A file the loader refuses; the message is one line and names the file.
class NiftiError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The voxel types the loader converts (NIfTI datatype codes).
enum NiftiDatatype : int16_t {
    kNiftiUInt8 = 2,
    kNiftiInt16 = 4,
    kNiftiInt32 = 8,
    kNiftiFloat32 = 16,
    kNiftiFloat64 = 64,
    kNiftiInt8 = 256,
    kNiftiUInt16 = 512,
    kNiftiUInt32 = 768,
};

// Bytes of the header block: the header and the 4-byte extension flag.
inline constexpr size_t kNifti1HeaderBlock = 352;
inline constexpr size_t kNifti2HeaderBlock = 544;
// voxel_offset of a header whose vox_offset lies past any file.
inline constexpr int64_t kFarVoxelOffset = INT64_MAX / 2;

struct NiftiHeader {
    int format = 1;            // 1 or 2
    bool big_endian = false;   // byte order of every header field and voxel
    int64_t header_block = 0;  // kNifti1HeaderBlock or kNifti2HeaderBlock
    int32_t columns = 0;       // dim[1], x
    int32_t rows = 0;          // dim[2], y
    int32_t slices = 0;        // dim[3], z
    int32_t volumes = 1;       // dim[4] of a 4-D file (a time series, echoes), else 1
    int16_t datatype = 0;
    int bytes_per_voxel = 0;
    double stored_slope = 0;  // scl_slope and scl_inter as the file holds them
    double stored_intercept = 0;
    double slope = 1;  // what the conversion applies
    double intercept = 0;
    int64_t voxel_offset = 0;  // first byte of the voxels, never inside the header block
    bool pair = false;         // the voxels are in the .img beside the header, from its byte voxel_offset

    // Orientation, as stored (NiftiVoxelToWorld in nifti_geometry.h reads it).
    double pixdim[4] = {};  // pixdim[0] is the qform's qfac
    int32_t qform_code = 0;
    int32_t sform_code = 0;
    double quatern[3] = {};  // quatern_b, quatern_c, quatern_d
    double qoffset[3] = {};  // qoffset_x, qoffset_y, qoffset_z
    double srow[3][4] = {};  // srow_x, srow_y, srow_z

    int64_t VoxelCount() const { return int64_t{columns} * rows * slices; }
    int64_t VolumeBytes() const { return VoxelCount() * bytes_per_voxel; }  // one volume of the file
};

// How many header bytes ParseNiftiHeader needs, judged from the first four
// (sizeof_hdr); 0 when they are not a NIfTI-1 or NIfTI-2 sizeof_hdr.
size_t NiftiHeaderBlockSize(const uint8_t* first4);

// Where the voxels of a header are: after it in the same file, or in the .img
// file of a .hdr/.img pair (whose header may end without the extension flag).
enum class NiftiStorage { kSingleFile, kPair };

// Reads and checks the header block (size bytes from the start of the data).
// Refusals throw NiftiError with a message that starts with `name`.
NiftiHeader ParseNiftiHeader(const uint8_t* bytes, size_t size, const std::string& name,
                             NiftiStorage storage = NiftiStorage::kSingleFile);

// The name the memo shows for a supported type ("Signed Short Int", "Float",
// ...), or nullptr for a type the loader does not convert.
const char* NiftiDatatypeName(int16_t datatype);

// Bytes per voxel of a supported type, 0 otherwise.
int NiftiDatatypeSize(int16_t datatype);

}  // namespace qv

// The files of a NIfTI volume: one .nii (.nii.gz) holding header and voxels,
// or a .hdr/.img pair as FSL and SPM write it (magic "ni1"), the header in
// NAME.hdr and the voxels in NAME.img, either of them gzip-compressed
// (.hdr.gz, .img.gz). A pair is opened by naming either of its files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nifti/nifti_header.h"
#include "nifti/nifti_source.h"

namespace qv {

struct OpenedNifti {
    NiftiHeader header;
    std::unique_ptr<NiftiSource> voxels;  // the file that holds the voxels
    int64_t stream_at = 0;                // the byte of that file the stream stands at
};

// Opens the volume that path names and reads its header. Throws NiftiError
// (one line, naming the file at fault) when a file cannot be opened or the
// header is refused; an ANALYZE 7.5 pair is refused as such.
OpenedNifti OpenNiftiFiles(const std::string& path);

// For a name ending in .hdr, .img, .hdr.gz or .img.gz (in any case): the name
// of the other file of its pair with the same compression, then with the
// other; empty for any other name.
std::vector<std::string> PairCompanions(const std::string& path);

}  // namespace qv

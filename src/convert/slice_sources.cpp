/*
 * Hands out an output volume one slice at a time, taken from the DICOM files of an imported series
 * or from a NIfTI file. Both classes reuse a buffer allocated at construction, which the next
 * slice overwrites. For NIfTI the constructor picks one of four paths (raw 16-bit, whole mirrored
 * slices, whole volume, single placed file slices), and Slice finds the path again by testing
 * which buffers are in use, so the two have to be changed together.
 */
#include "convert/slice_sources.h"

#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

#include "nifti/nifti_reader.h"

namespace qv::convert {

TemplateSlices::TemplateSlices(const ImportedSeries& series, const SeriesGeometry& geometry, TDicom*& work,
                               TComponent* owner)
    : series_(series),
      geometry_(geometry),
      work_(work),
      owner_(owner),
      slice_(static_cast<size_t>(geometry.matrix_x) * static_cast<size_t>(geometry.matrix_y)) {}

SliceValues TemplateSlices::Slice(int32_t s) {
    const auto at = static_cast<size_t>(s);
    const TemplateCopy& copy = series_.templates[at];
    if (!copy.Empty()) {
        // A file that is no longer the one imported would give another series' values.
        const std::vector<uint8_t> samples = copy.ReadSamples();
        // ReadSamples also returns nothing when the file cannot be opened or the read comes up
        // short, so those cases end in this message too.
        if (samples.empty()) throw std::runtime_error(copy.path + ": " + kTemplateChanged);
        SamplesIntoSlice(*copy.record, samples, geometry_, slice_.data());
    } else if (!series_.slice_files[at].empty()) {
        // Read again whole at the import; the writer reports it if it cannot be written.
        WorkRecord record(work_, owner_);
        std::vector<uint8_t> image;
        LoadFile(*record, series_.slice_files[at], &image);
        ReadImageIntoSlice(*record, image, geometry_, slice_.data());
    }
    return slice_.data();
}

NiftiSlices::NiftiSlices(NiftiReader& reader, const Placement* placement, bool reversed, int32_t grid_rows,
                         int32_t grid_columns, const SliceLayout& layout, int32_t matrix_y,
                         bool stored_voxels)
    : reader_(reader),
      placement_(placement),
      reversed_(reversed),
      grid_rows_(grid_rows),
      grid_columns_(grid_columns),
      layout_(layout),
      slice_(static_cast<size_t>(layout.matrix_x) * static_cast<size_t>(matrix_y)) {
    const NiftiHeader& header = reader.Header();
    const size_t file_slice = static_cast<size_t>(header.columns) * static_cast<size_t>(header.rows);
    // Slices taken whole only mirror their rows, which stored voxels can do as well as floats.
    const bool sixteen_bits = header.datatype == kNiftiInt16 || header.datatype == kNiftiUInt16;
    // The raw path copies whole rows without placing them, so it needs 16-bit voxels and a file
    // matrix equal to the output's. The float buffer is then released.
    if (stored_voxels && sixteen_bits && !placement_ && header.columns == layout.matrix_x &&
        header.rows == matrix_y) {
        stored_.resize(slice_.size());
        slice_.clear();
        slice_.shrink_to_fit();
    }
    // When placed slices do not run along the file's slice axis, one output slice draws on many
    // file slices, so the whole volume is held in memory: 256 x 256 x 180 voxels make 11,796,480
    // values.
    if (placement_ && placement_->axis[2] != 2) {
        volume_.resize(file_slice * static_cast<size_t>(header.slices));
        const size_t columns = static_cast<size_t>(header.columns);
        reader.ReadVolume([&](int32_t z, int32_t y) {
            return volume_.data() + file_slice * static_cast<size_t>(z) + columns * static_cast<size_t>(y);
        });
    } else {
        file_slice_.resize(placement_ ? file_slice : 0);
        // A compressed file is inflated slice by slice when the slices are
        // wanted in the file's order, else once, whole.
        bool in_order = placement_ || !reversed_;
        if (placement_) {
            // The file slices must strictly rise: 5, 6, 8 counts as in order, while 5, 5 or 6, 5
            // leads to Inflate.
            for (size_t s = 1; s < placement_->origins.size(); ++s)
                in_order = in_order && placement_->origins[s][2] > placement_->origins[s - 1][2];
        }
        if (!in_order) reader.Inflate();
    }
}

SliceValues NiftiSlices::Slice(int32_t s) {
    const NiftiHeader& header = reader_.Header();
    const auto columns = static_cast<size_t>(header.columns);
    // Tested first because slice_ is empty on the raw path. In a reversed file of 10 slices, s = 0
    // reads file slice 9.
    if (!stored_.empty()) return StoredSlice(reversed_ ? header.slices - 1 - s : s);
    if (!placement_) {
        const int32_t z = reversed_ ? header.slices - 1 - s : s;
        const int32_t last_row = header.rows - 1;
        // Rows are mirrored as they are read: with 512 rows, file row 0 lands in row 511.
        reader_.ReadSlice(z, [&](int32_t, int32_t y) {
            return slice_.data() + columns * static_cast<size_t>(last_row - y);
        });
        return slice_.data();
    }
    if (!volume_.empty()) {
        const auto file_columns = static_cast<ptrdiff_t>(header.columns);
        const VoxelSource source{volume_.data(), {1, file_columns, file_columns * header.rows}};
        FillPlacedSlice(*placement_, source, s, grid_rows_, grid_columns_, layout_, slice_.data());
        return slice_.data();
    }
    const int32_t z = placement_->origins[static_cast<size_t>(s)][2];
    reader_.ReadSlice(
        z, [&](int32_t, int32_t y) { return file_slice_.data() + columns * static_cast<size_t>(y); });
    ScatterFileSlices(*placement_, z, 1, file_slice_.data(), header.columns, header.rows, s, grid_rows_,
                      grid_columns_, layout_, slice_.data());
    return slice_.data();
}

SliceValues NiftiSlices::StoredSlice(int32_t z) {
    const NiftiHeader& header = reader_.Header();
    const auto columns = static_cast<size_t>(header.columns);
    const uint8_t* bytes = reader_.SliceBytes(z);
    // Bytes are swapped only where file and machine differ: a big-endian 0x1234 loads as 0x3412 on
    // a little-endian machine.
    const bool swap = header.big_endian != (std::endian::native == std::endian::big);
    for (int32_t y = 0; y < header.rows; ++y) {
        // Bottom-up rows, as the float slices have them.
        uint16_t* row = stored_.data() + columns * static_cast<size_t>(header.rows - 1 - y);
        std::memcpy(row, bytes + 2 * columns * static_cast<size_t>(y), 2 * columns);
        if (swap)
            for (size_t x = 0; x < columns; ++x) row[x] = __builtin_bswap16(row[x]);
    }
    const VoxelScaling scaling{header.slope, header.intercept};
    if (header.datatype == kNiftiUInt16) return {stored_.data(), scaling};
    // The same bits are viewed as signed, so 0xFFFF counts as -1 here and as 65535 in the unsigned
    // case. The scaling goes along with the values and is not applied here.
    return {reinterpret_cast<const int16_t*>(stored_.data()), scaling};
}

}  // namespace qv::convert

/*
 * Hands out the values of one DICOM slice at a time, from the series' own templates
 * (TemplateSlices) or from a NIfTI file (NiftiSlices). The NiftiSlices constructor settles what
 * the datatype, byte order, scaling and placement allow, and Slice then picks the way: voxels used
 * where the reader holds them, bands fetched on demand, 16-bit voxels copied unscaled, or floats.
 * The first three share Walk's description of a file slice as a start and two steps. Buffers are
 * members reused between slices, so the values Slice returns must be used before it is called
 * again.
 */
#include "pipeline/slice_sources.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <string>

#include "nifti/nifti_reader.h"
#include "pipeline/save_check.h"

namespace qv::convert {

TemplateSlices::TemplateSlices(const ImportedSeries& series, const SeriesGeometry& geometry, TDicom*& work,
                               TComponent* owner)
    : series_(series),
      geometry_(geometry),
      work_(work),
      owner_(owner),
      slice_(static_cast<size_t>(geometry.matrix_x) * static_cast<size_t>(geometry.matrix_y)) {}

// The result points at slice_, which the next call fills again. What the import kept of a template
// is preferred; a file is loaded whole only where no such copy was kept.
SliceValues TemplateSlices::Slice(int32_t s) {
    const auto at = static_cast<size_t>(s);
    const TemplateCopy& copy = series_.templates[at];
    if (!copy.Empty()) {
        // A file that is no longer the one imported would give another series' values.
        std::string problem;
        // Throwing here also keeps slice_, still holding the slice before, from being returned as
        // this one. An empty problem text is reported as a changed file.
        if (!copy.ReadSamples(samples_, &problem))
            throw std::runtime_error(copy.path + ": " + (problem.empty() ? kTemplateChanged : problem));
        SamplesIntoSlice(copy.record.Compact(), samples_, geometry_, slice_.data());
    } else if (!series_.slice_files[at].empty()) {
        // Read again whole at the import; the writer reports it if it cannot be written.
        WorkRecord record(work_, owner_);
        dicom::ByteBuffer image;
        LoadFile(*record, series_.slice_files[at], &image);
        ReadImageIntoSlice(*record, image, geometry_, slice_.data());
    }
    return slice_.data();
}

// A null placement means the volume is taken as loaded, and a negative volume means the reader's
// first one.
NiftiSlices::NiftiSlices(NiftiReader& reader, const Placement* placement, bool reversed, int32_t grid_rows,
                         int32_t grid_columns, const SliceLayout& layout, int32_t matrix_y,
                         bool stored_voxels, int32_t volume, bool asked_in_file_order)
    : reader_(reader),
      placement_(placement),
      reversed_(reversed),
      volume_(volume < 0 ? reader.Volumes().first : volume),
      grid_rows_(grid_rows),
      grid_columns_(grid_columns),
      layout_(layout),
      matrix_y_(matrix_y) {
    const NiftiHeader& header = reader.Header();
    const size_t file_slice = static_cast<size_t>(header.columns) * static_cast<size_t>(header.rows);
    // A DICOM slice that comes from one file slice only takes its voxels in
    // another order, which stored voxels can do as well as floats.
    const bool sixteen_bits = header.datatype == kNiftiInt16 || header.datatype == kNiftiUInt16;
    // As loaded, a slice of the series' square or of its stored image's own
    // size goes where the square puts it; any other size was refused before.
    if (!placement_) {
        // The series' square is put together from the grid and layout so that the size check and
        // AsLoadedLayout work from the same numbers.
        const SeriesGeometry square{grid_rows, grid_columns,    layout.matrix_x,
                                    matrix_y,  layout.pad_rows, layout.pad_cols};
        const std::array<int32_t, 3> dims = {header.columns, header.rows, header.slices};
        if (header.columns <= 0 || header.rows <= 0 || !SizesAgreeAsLoaded(dims, square, header.slices))
            throw std::logic_error("the NIfTI slices do not fit the series' slices");
        as_loaded_ = AsLoadedLayout(dims, square);
    }
    // axis[2] is the file axis the DICOM slices run along; 2 means each of them lies within a
    // single file slice.
    const bool from_one_slice = placement_ ? placement_->axis[2] == 2 : true;
    stored_voxels_ = stored_voxels && sixteen_bits && from_one_slice;
    // Native 16-bit voxels, and unscaled native floats, which are the values
    // themselves, are encoded where they were read when whole rows of them
    // fill the slice. (Scaling floats by 1 and 0 would turn a -0 into +0 and
    // quiet a signalling NaN; each encodes as its other.)
    const bool native = header.big_endian == (std::endian::native == std::endian::big);
    const bool unscaled_floats =
        header.datatype == kNiftiFloat32 && header.slope == 1.0 && header.intercept == 0.0;
    // Nothing is copied on this way, so nothing can be swapped or scaled first: the byte order
    // must be native and floats unscaled. Foreign 16-bit voxels go to StoredSlice instead, other
    // floats through ReadSlice.
    in_place_ = stored_voxels && from_one_slice && native && (sixteen_bits || unscaled_floats);
    // Here each DICOM slice cuts across the file slices, so reading them one by one would go
    // through the file again for each. The volume is read once, in file order, into one float per
    // voxel.
    if (placement_ && placement_->axis[2] != 2) {
        volume_voxels_.resize(file_slice * static_cast<size_t>(header.slices));
        const size_t columns = static_cast<size_t>(header.columns);
        for (int32_t z = 0; z < header.slices; ++z) {
            reader.ReadSlice(z, volume_, [&](int32_t, int32_t y) {
                return volume_voxels_.data() + file_slice * static_cast<size_t>(z) +
                       columns * static_cast<size_t>(y);
            });
        }
    } else {
        // The flag is the caller's word that slices will be asked for in file order, as
        // FileSliceOrder lists them, so the placement's own order no longer matters.
        if (!asked_in_file_order && !InFileOrder(placement_, reversed_)) reader.Inflate();
    }
}

bool NiftiSlices::InFileOrder(const Placement* placement, bool reversed) {
    if (!placement) return !reversed;
    if (placement->axis[2] != 2) return true;  // read once, whole, in order
    // Strictly ascending: two DICOM slices on one file slice count as out of order, since the
    // second would need that slice read again.
    for (size_t s = 1; s < placement->origins.size(); ++s)
        if (placement->origins[s][2] <= placement->origins[s - 1][2]) return false;
    return true;
}

// Lists DICOM slices in the order that meets their file slices ascending. Origins on file slices
// 5, 3 and 4 give 1, 2, 0. An empty result for a nonzero count means there is no such order.
std::vector<int32_t> NiftiSlices::FileSliceOrder(const Placement* placement, bool reversed, int32_t slices) {
    std::vector<int32_t> order(static_cast<size_t>(std::max(slices, 0)));
    std::iota(order.begin(), order.end(), 0);
    if (placement && placement->axis[2] != 2) return order;
    if (!placement) {
        if (reversed) std::reverse(order.begin(), order.end());
        return order;
    }
    if (placement->origins.size() != order.size()) return {};
    auto file_slice = [&](int32_t s) { return placement->origins[static_cast<size_t>(s)][2]; };
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return file_slice(a) < file_slice(b); });
    // After the sort, DICOM slices that share a file slice are neighbours, so comparing each with
    // the one before finds them.
    for (size_t i = 1; i < order.size(); ++i)
        if (file_slice(order[i]) == file_slice(order[i - 1])) return {};
    return order;
}

SliceValues NiftiSlices::Slice(int32_t s) {
    const NiftiHeader& header = reader_.Header();
    const auto columns = static_cast<size_t>(header.columns);
    if (in_place_) {
        const FileSliceWalk walk = Walk(s);
        const size_t slice_bytes = static_cast<size_t>(header.columns) * static_cast<size_t>(header.rows) *
                                   static_cast<size_t>(header.bytes_per_voxel);
        // A small slice is read whole at once; a large one of a plain file
        // would take a slice-sized copy.
        const bool whole_at_once = reader_.Compressed() || slice_bytes <= kBandBytes;
        // Bands take what cannot be used in one piece: a padded or narrower slice, or a large one
        // of an uncompressed file. They still need column_step 1; mirrored or transposed rows fall
        // through to the copying ways below.
        if (WholeRows(walk) && whole_at_once) return InPlace(walk);
        if (walk.column_step == 1) return ByBands(walk);
    }
    if (stored_voxels_) return StoredSlice(s);
    if (!placement_) {
        const int32_t z = LoadedFileSlice(s);
        const int32_t last_row = header.rows - 1;
        // The first voxel inside the padding. The file's rows run bottom up, so with 4 rows file
        // row 0 lands on row 3 of the stored area and file row 3 on row 0.
        float* first =
            FloatSlice() + static_cast<size_t>(as_loaded_.pad_rows) * layout_.matrix_x + as_loaded_.pad_cols;
        reader_.ReadSlice(z, volume_, [&](int32_t, int32_t y) {
            return first + static_cast<size_t>(layout_.matrix_x) * static_cast<size_t>(last_row - y);
        });
        return slice_.data();
    }
    if (!volume_voxels_.empty()) {
        const auto file_columns = static_cast<ptrdiff_t>(header.columns);
        // The strides count voxels along the file's i, j and k, matching how the constructor laid
        // the volume out.
        const VoxelSource source{volume_voxels_.data(), {1, file_columns, file_columns * header.rows}};
        FillPlacedSlice(*placement_, source, s, grid_rows_, grid_columns_, layout_, FloatSlice());
        return slice_.data();
    }
    const int32_t z = placement_->origins[static_cast<size_t>(s)][2];
    // Made at first use (slices read in place or in bands never need it);
    // every row is read into it before it is looked at.
    if (!file_slice_) file_slice_.reset(new float[columns * static_cast<size_t>(header.rows)]);
    reader_.ReadSlice(
        z, volume_, [&](int32_t, int32_t y) { return file_slice_.get() + columns * static_cast<size_t>(y); });
    ScatterFileSlices(*placement_, z, 1, file_slice_.get(), header.columns, header.rows, s, grid_rows_,
                      grid_columns_, layout_, FloatSlice());
    return slice_.data();
}

// Made at first use, as the in-place, band and stored ways never need it.
float* NiftiSlices::FloatSlice() {
    if (slice_.empty()) slice_.resize(static_cast<size_t>(layout_.matrix_x) * static_cast<size_t>(matrix_y_));
    return slice_.data();
}

// Describes where a slice's voxels lie in its file slice, counted in voxels, not bytes. As loaded
// with 4 columns and 3 rows, first is 8 and row_step -4, so the rows start at 8, 4 and 0.
NiftiSlices::FileSliceWalk NiftiSlices::Walk(int32_t s) const {
    const NiftiHeader& header = reader_.Header();
    const auto file_columns = static_cast<ptrdiff_t>(header.columns);
    // As loaded: the file's rows bottom up.
    FileSliceWalk walk{
        LoadedFileSlice(s), file_columns * (header.rows - 1), 1, -file_columns, header.rows, header.columns,
        as_loaded_};
    if (placement_) {
        const std::array<int32_t, 3>& origin = placement_->origins[static_cast<size_t>(s)];
        // Holds only two strides, so a placed walk needs axis[2] to be 2, leaving 0 and 1 for rows
        // and columns. In a transposed slice of 4 file columns, column_step is 4 or -4 and
        // row_step 1 or -1.
        const ptrdiff_t stride[2] = {1, file_columns};
        walk.z = origin[2];
        walk.first = origin[0] + origin[1] * file_columns;
        walk.column_step = placement_->column_step * stride[placement_->axis[0]];
        walk.row_step = placement_->row_step * stride[placement_->axis[1]];
        walk.rows = grid_rows_;
        walk.columns = grid_columns_;
        walk.at = layout_;
    }
    return walk;
}

// Skips the holes first and reverses after, because loaded_slices_ counts before the reversal. Of
// 4 file slices with loaded slices 0, 1, 3, DICOM slice 2 is loaded slice 3, or file slice 0 when
// reversed.
int32_t NiftiSlices::LoadedFileSlice(int32_t s) const {
    const int32_t loaded = loaded_slices_.empty() ? s : loaded_slices_[static_cast<size_t>(s)];
    return reversed_ ? reader_.Header().slices - 1 - loaded : loaded;
}

// Rows may run upwards or lie further apart than their width, since row_step says so; only gaps
// within a row or padding rule a slice out.
bool NiftiSlices::WholeRows(const FileSliceWalk& walk) const {
    return walk.column_step == 1 && walk.rows == matrix_y_ && walk.columns == walk.at.matrix_x &&
           walk.at.pad_rows == 0 && walk.at.pad_cols == 0;
}

// bytes is the first voxel of the top row, not the lowest address, when row_step is negative.
// Floats carry no scaling because in_place_ admits only unscaled ones, and it leaves int16 as the
// one type for the last line.
SliceValues NiftiSlices::Typed(const uint8_t* bytes, ptrdiff_t row_step) const {
    const NiftiHeader& header = reader_.Header();
    const VoxelScaling scaling{header.slope, header.intercept};
    if (header.datatype == kNiftiFloat32) return {reinterpret_cast<const float*>(bytes), row_step};
    if (header.datatype == kNiftiUInt16) return {reinterpret_cast<const uint16_t*>(bytes), scaling, row_step};
    return {reinterpret_cast<const int16_t*>(bytes), scaling, row_step};
}

SliceValues NiftiSlices::InPlace(const FileSliceWalk& walk) {
    const NiftiHeader& header = reader_.Header();
    const uint8_t* origin =
        reader_.SliceBytes(walk.z, volume_) + static_cast<ptrdiff_t>(header.bytes_per_voxel) * walk.first;
    return Typed(origin, walk.row_step);
}

// Only notes the walk; voxels are fetched when Band is called. Band answers for the latest walk,
// so an earlier slice's bands are gone once the next one is set.
SliceValues NiftiSlices::ByBands(const FileSliceWalk& walk) {
    band_walk_ = walk;
    // A compressed stream gives its slice whole, once.
    band_slice_ = reader_.Compressed() ? reader_.SliceBytes(walk.z, volume_) : nullptr;
    return SliceValues(static_cast<SliceBands*>(this));
}

// Measured by row_step rather than the slice's width, since a band is read with the gaps between
// its rows. With 512 file columns of 2 bytes a row takes 1024, and the result is at least 1
// however long a row is.
int32_t NiftiSlices::BandRows() const {
    const size_t row_bytes = static_cast<size_t>(std::max(std::abs(band_walk_.row_step), ptrdiff_t{1})) *
                             static_cast<size_t>(reader_.Header().bytes_per_voxel);
    return static_cast<int32_t>(std::max<size_t>(1, kBandBytes / row_bytes));
}

uint8_t* NiftiSlices::BandBuffer(size_t size) {
    band_buffer_ = band_room_.Of(size);
    return band_buffer_;
}

// offset counts bytes from the start of the file slice. Without a slice in memory the bytes are
// read to band_buffer_ + at, so BandBuffer must first have made room for at + size; with one, at
// is not used.
const uint8_t* NiftiSlices::BandBytes(size_t offset, size_t size, size_t at) {
    if (band_slice_) return band_slice_ + offset;
    reader_.ReadSliceRange(band_walk_.z, volume_, offset, band_buffer_ + at, size);
    return band_buffer_ + at;
}

SliceValues NiftiSlices::Band(int32_t first_row, int32_t rows, int32_t first_column, int32_t columns) {
    const FileSliceWalk& walk = band_walk_;
    const auto voxel_bytes = static_cast<size_t>(reader_.Header().bytes_per_voxel);
    // The walk's rows fill slice rows [at.pad_rows, + walk.rows) and columns
    // [at.pad_cols, + walk.columns); the rest of the slice is padding, zero.
    const int32_t row0 = first_row - walk.at.pad_rows, column0 = first_column - walk.at.pad_cols;
    const ptrdiff_t step = walk.row_step;
    if (row0 >= 0 && row0 + rows <= walk.rows && column0 >= 0 && column0 + columns <= walk.columns) {
        // Inside the file slice: the rows as they lie, from the lower to the
        // end of the higher, whichever way they run.
        const ptrdiff_t top = walk.first + row0 * step + column0;
        const ptrdiff_t bottom = top + (rows - 1) * step;
        const ptrdiff_t low = std::min(top, bottom);
        const auto bytes = static_cast<size_t>(std::max(top, bottom) - low + columns) * voxel_bytes;
        if (!band_slice_) BandBuffer(bytes);
        const uint8_t* band = BandBytes(static_cast<size_t>(low) * voxel_bytes, bytes, 0);
        return Typed(band + static_cast<size_t>(top - low) * voxel_bytes, step);
    }
    // Reaching into the padding: row by row into the buffer, zero around.
    const size_t row_bytes = static_cast<size_t>(columns) * voxel_bytes;
    // One row more than asked for: the last is where BandBytes reads each piece before it is
    // moved, so it cannot overwrite a finished row.
    uint8_t* out = BandBuffer(row_bytes * static_cast<size_t>(rows) + row_bytes);
    for (int32_t r = 0; r < rows; ++r) {
        uint8_t* row = out + row_bytes * static_cast<size_t>(r);
        std::memset(row, 0, row_bytes);
        const int32_t file_row = row0 + r;
        // Clips the band to the file's columns. With 2 padding columns, 4 file columns and a band
        // of columns 0 to 7, column0 is -2, from is 0 and to is 4, and the voxels go in from
        // column 2.
        const int32_t from = std::max(column0, 0), to = std::min(column0 + columns, walk.columns);
        if (file_row < 0 || file_row >= walk.rows || from >= to) continue;
        const auto offset = static_cast<size_t>(walk.first + file_row * step + from) * voxel_bytes;
        const auto size = static_cast<size_t>(to - from) * voxel_bytes;
        // Read behind the rows made (the last row's room), then put in place.
        const uint8_t* bytes = BandBytes(offset, size, row_bytes * static_cast<size_t>(rows));
        std::memmove(row + static_cast<size_t>(from - column0) * voxel_bytes, bytes, size);
    }
    return Typed(out, columns);
}

// Copies 16-bit voxels in DICOM order without turning them into floats; the scaling goes along for
// the reader of the values. This serves foreign byte order and the mirrored or transposed slices
// that cannot be used in place.
SliceValues NiftiSlices::StoredSlice(int32_t s) {
    const NiftiHeader& header = reader_.Header();
    const FileSliceWalk walk = Walk(s);
    const uint8_t* bytes = reader_.SliceBytes(walk.z, volume_);
    const bool swap = header.big_endian != (std::endian::native == std::endian::big);
    const VoxelScaling scaling{header.slope, header.intercept};
    const SliceLayout& at = walk.at;
    if (stored_.empty())
        stored_.resize(static_cast<size_t>(layout_.matrix_x) * static_cast<size_t>(matrix_y_));
    for (int32_t r = 0; r < walk.rows; ++r) {
        uint16_t* out = stored_.data() + static_cast<size_t>(r + at.pad_rows) * at.matrix_x + at.pad_cols;
        const uint8_t* in = bytes + 2 * (walk.first + r * walk.row_step);
        if (walk.column_step == 1) {
            // memcpy, here and voxel by voxel below, asks no alignment of the file's bytes. The
            // swap then works on the copy, leaving the reader's bytes as they were.
            std::memcpy(out, in, 2 * static_cast<size_t>(walk.columns));
        } else {
            for (int32_t c = 0; c < walk.columns; ++c) std::memcpy(out + c, in + 2 * c * walk.column_step, 2);
        }
        if (swap)
            for (int32_t c = 0; c < walk.columns; ++c) out[c] = __builtin_bswap16(out[c]);
    }
    // stored_ holds bare 16-bit patterns; the datatype decides only here whether they are read as
    // signed.
    if (header.datatype == kNiftiUInt16) return {stored_.data(), scaling};
    return {reinterpret_cast<const int16_t*>(stored_.data()), scaling};
}

}  // namespace qv::convert

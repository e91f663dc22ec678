// Where the command line's save takes each slice's values from, one slice at
// a time into one buffer, so that no volume is held that the run does not
// need: the templates' own values, or the NIfTI file read slice by slice
// (placed on the series' grid or as loaded). A placement whose slices cut
// across the file's reads the file once, whole. A compressed file cannot be
// read backwards: its slices are asked for in the order they lie in the file
// (FileSliceOrder), whichever DICOM slices they fill.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "encode/pixel_encode.h"
#include "pipeline/series_pipeline.h"
#include "series/placement.h"

namespace qv {
class NiftiReader;
}

namespace qv::convert {

class SliceSource {
public:
    virtual ~SliceSource() = default;
    // The values of DICOM slice s (matrix_y rows of matrix_x), valid until the next call.
    virtual SliceValues Slice(int32_t s) = 0;
};

// The stored values of each slice's template, rescaled, as the import reads them.
class TemplateSlices final : public SliceSource {
public:
    TemplateSlices(const ImportedSeries& series, const SeriesGeometry& geometry, TDicom*& work,
                   TComponent* owner);
    SliceValues Slice(int32_t s) override;

private:
    const ImportedSeries& series_;
    SeriesGeometry geometry_;
    TDicom*& work_;
    TComponent* owner_;
    std::vector<float> slice_;
    dicom::ByteBuffer samples_;  // the template's samples, reused from slice to slice
};

// The NIfTI volume's slices. Without a placement, DICOM slice s is file slice
// s (the last first when reversed) with its rows bottom up, as the window
// shows it, either the series' square slice or its stored image's size put
// where the square holds the image; with one, each slice is placed on the
// series' grid.
// Stored 16-bit voxels of DICOM slices that each come from one file slice are
// handed out as stored, with their scaling, so the writer encodes them without
// floats in between (to the same samples), and unscaled native float32 rows are
// encoded where they were read; stored_voxels false gives a float copy always.
// Of a 4-D file, the slices of `volume` (counted in the file; by default the
// first the reader was given).
// With asked_in_file_order the caller asks for the DICOM slices in
// FileSliceOrder, so a compressed file is inflated as they are read even when
// they run opposite to the file's; otherwise slices in any other order
// inflate it once, whole.
// Slices whose rows lie in the file one voxel after another, when large and
// plain or when they do not fill the DICOM slice row for row, are handed out
// in bands of rows read as they are encoded (about kBandBytes at a time).
class NiftiSlices final : public SliceSource, private SliceBands {
public:
    NiftiSlices(NiftiReader& reader, const Placement* placement, bool reversed, int32_t grid_rows,
                int32_t grid_columns, const SliceLayout& layout, int32_t matrix_y, bool stored_voxels = true,
                int32_t volume = -1, bool asked_in_file_order = false);
    SliceValues Slice(int32_t s) override;
    // Taken as loaded, the slice of the volume as loaded (before a reversal)
    // of each DICOM slice, where it is not slice s (files of the series were
    // skipped, and the volume holds their slices too). In increasing order,
    // so the slices are still asked for in FileSliceOrder.
    void SetLoadedSlices(std::vector<int32_t> slices) { loaded_slices_ = std::move(slices); }

    // Whether the slices are read in the file's order (then a compressed
    // file is inflated as they are read, else once, whole).
    static bool InFileOrder(const Placement* placement, bool reversed);
    // The `slices` DICOM slices in the order their file slices lie in the
    // file, each file slice read once; empty when two DICOM slices come from
    // one file slice. A placement whose slices cut across the file's reads it
    // whole at once: any order, the DICOM one is given.
    static std::vector<int32_t> FileSliceOrder(const Placement* placement, bool reversed, int32_t slices);

    // The bytes of file rows read at a time for a slice handed out in bands.
    static constexpr size_t kBandBytes = 256 * 1024;

private:
    // Where DICOM slice s lies in its file slice z: the file voxel of its row 0,
    // column 0 and the steps along its columns and rows, over rows x columns
    // placed in the slice as at says.
    struct FileSliceWalk {
        int32_t z;
        ptrdiff_t first, column_step, row_step;
        int32_t rows, columns;
        SliceLayout at;
    };
    FileSliceWalk Walk(int32_t s) const;
    // The file slice of DICOM slice s taken as loaded.
    int32_t LoadedFileSlice(int32_t s) const;
    // The file slice's rows, each whole and in order, fill the DICOM slice.
    bool WholeRows(const FileSliceWalk& walk) const;
    // The slice as the file slice's rows, read where they lie.
    SliceValues InPlace(const FileSliceWalk& walk);
    // The same, a band of rows at a time.
    SliceValues ByBands(const FileSliceWalk& walk);
    int32_t BandRows() const override;
    SliceValues Band(int32_t first_row, int32_t rows, int32_t first_column, int32_t columns) override;
    // Bytes [offset, offset + size) of the band's file slice, in band_buffer_
    // at `at` (read) or where they lie (a compressed file's slice).
    const uint8_t* BandBytes(size_t offset, size_t size, size_t at);
    uint8_t* BandBuffer(size_t size);
    // Values of the datatype at bytes, rows row_step voxels apart.
    SliceValues Typed(const uint8_t* bytes, ptrdiff_t row_step) const;
    // The DICOM slice's floats, made at first use.
    float* FloatSlice();
    // DICOM slice s from the stored voxels of its file slice, copied.
    SliceValues StoredSlice(int32_t s);

    NiftiReader& reader_;
    const Placement* placement_;
    bool reversed_;
    int32_t volume_;
    int32_t grid_rows_, grid_columns_;
    SliceLayout layout_;
    int32_t matrix_y_;
    SliceLayout as_loaded_;               // without a placement: where the file's slice goes in the square
    std::vector<int32_t> loaded_slices_;  // without a placement: SetLoadedSlices, or empty
    bool in_place_ = false;
    bool stored_voxels_ = false;  // slices from one file slice are handed out as stored voxels
    // A slice handed out in bands: its walk, and the file slice's bytes when
    // they are at hand (a compressed file), else the bands are read from the file.
    FileSliceWalk band_walk_{};
    const uint8_t* band_slice_ = nullptr;
    PieceRoom band_room_;
    uint8_t* band_buffer_ = nullptr;       // band_room_ as last grown
    std::vector<float> slice_;             // the DICOM slice handed out
    std::unique_ptr<float[]> file_slice_;  // one file slice in file order
    std::vector<float> volume_voxels_;     // the whole volume, for a placement across its slices
    std::vector<uint16_t> stored_;         // the DICOM slice's stored voxels, when handed out as such
};

}  // namespace qv::convert

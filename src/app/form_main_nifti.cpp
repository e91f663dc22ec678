// "Open NifTI": loads a NIfTI volume into Volume_N: of a 4-D file, the volume
// chosen by --nifti-volume, or else the first, shown but not saved. The file
// is opened and checked before anything of the window changes, so a refused
// file leaves sizes, volume, memo and flags as they were.
#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "app/deferred_paint_error.h"
#include "app/form_main.h"
#include "app/window_caption.h"
#include "nifti/nifti_convert.h"
#include "nifti/nifti_geometry.h"
#include "nifti/nifti_reader.h"
#include "pipeline/series_pipeline.h"
#include "series/memory_budget.h"
#include "ui/runtime.h"

namespace qv {

namespace {
// Refuses a volume of floats this machine cannot hold. A compressed file is
// inflated slice by slice into the volume: its voxels are never held whole.
void CheckNiftiMemory(const NiftiReader& reader) {
    const NiftiHeader& h = reader.Header();
    CheckVolumeMemory(reader.Path(), h.columns, h.rows, h.slices);
}

// The file's voxels as floats, its first row of each slice the bottom row of
// the view, into `volume` (built here), slice by slice in file order.
void ReadInto(NiftiReader& reader, Volume& volume, const std::function<void(int32_t slice)>& slice_started) {
    const NiftiHeader& h = reader.Header();
    volume.Build(h.columns, h.rows, h.slices);
    const NiftiRowConverter convert = NiftiConverterFor(h.datatype, h.big_endian);
    const size_t row_bytes = static_cast<size_t>(h.columns) * static_cast<size_t>(h.bytes_per_voxel);
    for (int32_t z = 0; z < h.slices; ++z) {
        slice_started(z);
        const uint8_t* bytes = reader.SliceBytes(z);
        for (int32_t y = 0; y < h.rows; ++y)
            convert(bytes + row_bytes * static_cast<size_t>(y), volume.Row(z, h.rows - 1 - y),
                    static_cast<size_t>(h.columns), h.slope, h.intercept);
    }
    NiftiConversionDone();
}
}  // namespace

void TFormMain::ButtonOpenNIFTYClick(TObject*) {
    if (!OpenDialogNIFTI.Execute()) return;  // cancelled: nothing changes

    // Open, read the header and check it against the file's size, this
    // machine's memory and the volume chosen of a 4-D file, then inflate a
    // compressed file's voxels; a refusal throws from here.
    NiftiReader reader(OpenDialogNIFTI.FileName, CheckNiftiMemory, false);
    const NiftiHeader& header = reader.Header();
    const std::string volume_line = convert::ChooseOneNiftiVolume(reader, NiftiVolume);

    // A compressed file is read whole now, into a volume of its own, so that a
    // stream found corrupt or short part-way leaves the window as it was.
    Volume inflated;
    if (reader.Compressed()) {
        const int32_t progress_max = ProgressBar1.Max(), progress_position = ProgressBar1.Position();
        try {
            ProgressBar1.SetMax(header.slices);
            ReadInto(reader, inflated, [this](int32_t z) { ProgressBar1.SetPosition(z); });
        } catch (const std::bad_alloc&) {
            ProgressBar1.SetMax(progress_max);
            ProgressBar1.SetPosition(progress_position);
            throw std::runtime_error(reader.Path() + ": Out of memory for a volume of " +
                                     VolumeBytesText(header.columns, header.rows, header.slices));
        } catch (...) {
            ProgressBar1.SetMax(progress_max);
            ProgressBar1.SetPosition(progress_position);
            throw;
        }
        reader.Close();
    }

    for (const std::string& line : convert::NiftiOpenLines(reader)) MemoNIFTI.Add(line);
    if (!volume_line.empty()) MemoNIFTI.Add(volume_line);
    MatrixX_N = header.columns;
    MatrixY_N = header.rows;
    MatrixZ_N = header.slices;

    DeferredPaintError paint_error;

    // A new file: whatever was placed from the last one is gone.
    AsLoaded_N.Free();
    Placed_N = false;
    ReversedSI_N = false;
    Geometry_N = NiftiGeometryOf(header);
    NiftiFile_N = OpenDialogNIFTI.FileName;
    NiftiVolumes_N = header.volumes;
    NiftiFileTime_N = FileModificationTime(NiftiFile_N);
    NiftiCompressed_N = reader.Compressed();

    // A failure from here on leaves no volume, rather than part of one, and
    // nothing to save until a load succeeds.
    auto drop_volume = [this, &paint_error] {
        FreeVolume_N();
        MatrixX_N = MatrixY_N = MatrixZ_N = 0;
        ButtonSaveDICOM.SetEnabled(false);
        CaptionNifti_N.clear();
        UpdateCaption();
        paint_error.Run([this] { PaintBoxNIFTIPaint(this); });
    };

    // The clear moves the track bar, whose handler draws the still-zero volume
    // (a compressed file's, already read, is drawn whole).
    FreeVolume_N();
    if (reader.Compressed()) {
        Volume_N.Swap(inflated);
        paint_error.Run([this] { ResetSliceBar_N(); });
    } else {
        try {
            AllocateVolume_N();
        } catch (const std::exception& error) {  // the store says what it asked for
            drop_volume();
            throw std::runtime_error(reader.Path() + ": " + error.what());
        }
        paint_error.Run([this] { ClearVolume_N(); });
    }

    MemoNIFTI.Add(NiftiDatatypeName(header.datatype));

    // The file's first row of each slice becomes the bottom row of the view.
    if (!reader.Compressed()) {
        ProgressBar1.SetMax(MatrixZ_N);
        const int32_t last_row = MatrixY_N - 1;
        try {
            reader.ReadVolume(
                [this, last_row](int32_t z, int32_t y) { return Volume_N.Row(z, last_row - y); },
                [this](int32_t z) { ProgressBar1.SetPosition(z); });
        } catch (...) {
            ProgressBar1.SetPosition(0);  // a read error part-way: no half-read volume stays
            drop_volume();
            throw;
        }
        reader.Close();
    }
    ProgressBar1.SetPosition(0);

    paint_error.Run([this] { PaintBoxNIFTIPaint(this); });
    LoadedNIFTI = true;
    CaptionNifti_N = NiftiCaption(NiftiFile_N, NiftiVolume > 0 ? NiftiVolume : 1, NiftiVolumes_N);
    UpdateCaption();
    try {
        paint_error.Run([this] { PlaceNiftiOnDicomGrid(); });
    } catch (...) {
        ButtonSaveDICOM.SetEnabled(false);  // a placement that failed leaves nothing to save
        throw;
    }
    EnableSaveAfterNiftiLoad();
    paint_error.RethrowIfAny();
}

}  // namespace qv

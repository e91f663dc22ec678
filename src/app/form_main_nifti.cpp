// "Open NifTI": loads a NIfTI volume into Volume_N: of a 4-D file, the volume
// chosen by --nifti-volume, or else the first, shown but not saved. The file
// is opened and checked before anything of the window changes, so a refused
// file leaves sizes, volume, memo and flags as they were.
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include "app/deferred_paint_error.h"
#include "app/form_main.h"
#include "app/window_caption.h"
#include "nifti/nifti_geometry.h"
#include "nifti/nifti_reader.h"
#include "pipeline/series_pipeline.h"
#include "series/memory_budget.h"
#include "ui/runtime.h"

namespace qv {

namespace {
// Refuses a volume this machine cannot hold: its floats, and for a compressed
// file the inflated voxels held beside them while they are converted.
void CheckNiftiMemory(const NiftiReader& reader) {
    const NiftiHeader& h = reader.Header();
    const std::string& path = reader.Path();
    CheckVolumeMemory(path, h.columns, h.rows, h.slices);
    if (!reader.Compressed()) return;
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    const auto stored = static_cast<uint64_t>(h.VolumeBytes());
    const uint64_t wanted = static_cast<uint64_t>(h.VoxelCount()) * sizeof(float) + stored;
    if (const uint64_t available = AvailableMemoryBytes(); wanted > available) {
        throw std::runtime_error(path + ": a volume of " + VolumeBytesText(h.columns, h.rows, h.slices) +
                                 " with its " + std::to_string((stored + kMiB - 1) / kMiB) +
                                 " MiB of inflated voxels is more than the " +
                                 std::to_string(available / kMiB) + " MiB of memory available");
    }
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
    reader.Inflate();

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

    // The clear moves the track bar, whose handler draws the still-zero volume.
    FreeVolume_N();
    try {
        AllocateVolume_N();
    } catch (const std::exception& error) {  // the store says what it asked for
        drop_volume();
        throw std::runtime_error(reader.Path() + ": " + error.what());
    }
    paint_error.Run([this] { ClearVolume_N(); });

    MemoNIFTI.Add(NiftiDatatypeName(header.datatype));

    // The file's first row of each slice becomes the bottom row of the view.
    ProgressBar1.SetMax(MatrixZ_N);
    const int32_t last_row = MatrixY_N - 1;
    try {
        reader.ReadVolume([this, last_row](int32_t z, int32_t y) { return Volume_N.Row(z, last_row - y); },
                          [this](int32_t z) { ProgressBar1.SetPosition(z); });
    } catch (...) {
        ProgressBar1.SetPosition(0);  // a read error part-way: no half-read volume stays
        drop_volume();
        throw;
    }
    ProgressBar1.SetPosition(0);
    reader.Close();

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

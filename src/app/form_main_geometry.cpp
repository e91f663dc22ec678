// Placement of the NIfTI volume on the DICOM series' grid: run at the end of
// "Open NifTI" and "Open DICOM" whenever both sides are loaded, so whichever
// side comes second, and again whenever either is loaded anew. The geometry
// maths is convert::PlaceOnDicomGrid; this only moves the volumes.
#include <exception>

#include "app/form_main.h"
#include "app/memory_budget.h"
#include "app/slice_text.h"
#include "ui/runtime.h"
#include "view/reverse.h"

namespace qv {
namespace {

// The volume as loaded: file voxel (i, j, k) is at slice k, view row
// rows - 1 - j, column i.
convert::VoxelSource LoadedLayout(const Volume& volume) {
    const auto columns = static_cast<ptrdiff_t>(volume.Columns());
    return {volume.Row(0, volume.Rows() - 1), {1, -columns, columns * volume.Rows()}};
}

}  // namespace

void TFormMain::PlaceNiftiOnDicomGrid() {
    PlacementChecked = false;
    if (!PlaceByGeometry || !LoadedNIFTI || !LoadedDICOM) return;
    Placement_N = convert::PlaceOnDicomGrid(Geometry_N, Grid_D);
    PlacementChecked = true;
    MemoNIFTI.Add(convert::GeometryLine(Placement_N, Geometry_N));

    const bool place = Placement_N.outcome == convert::PlacementOutcome::kPlaced;
    if (!place && AsLoaded_N.Empty()) return;  // never placed: Volume_N stays as it is

    if (place) CheckVolumeMemory("the placed NIfTI volume", MatrixX_D, MatrixY_D, MatrixZ_D);
    // The source: the kept copy as loaded, or Volume_N itself when it has not
    // been placed yet (then moved aside rather than copied, and put back in
    // file order if "Swap SI" reversed it).
    if (AsLoaded_N.Empty()) {
        AsLoaded_N.Swap(Volume_N);
        if (ReversedSI_N)
            view::ReverseSlices(AsLoaded_N.Slice(0), AsLoaded_N.Columns(), AsLoaded_N.Rows(),
                                AsLoaded_N.Slices());
    }
    Placed_N = false;
    ReversedSI_N = false;

    std::exception_ptr paint_error;
    auto painting = [&paint_error](auto&& paint) {
        try {
            paint();
        } catch (const EConvertError&) {
            if (!paint_error) paint_error = std::current_exception();
        }
    };
    if (place) {
        MatrixX_N = MatrixX_D;
        MatrixY_N = MatrixY_D;
        MatrixZ_N = MatrixZ_D;
        FreeVolume_N();
        AllocateVolume_N();
        painting([this] { ClearVolume_N(); });
        const convert::VoxelSource source = LoadedLayout(AsLoaded_N);
        const convert::SliceLayout layout{MatrixX_D, PadRows_D, PadCols_D};
        for (int32_t k = 0; k < MatrixZ_N; ++k)
            convert::FillPlacedSlice(Placement_N, source, k, Grid_D.rows, Grid_D.columns, layout,
                                     Volume_N.Slice(k));
        Placed_N = true;
        if (!KeepNiftiAsLoaded) AsLoaded_N.Free();
    } else {
        // Placed before, not now: back to the volume as loaded.
        Volume_N.Swap(AsLoaded_N);
        AsLoaded_N.Free();
        MatrixX_N = Volume_N.Columns();
        MatrixY_N = Volume_N.Rows();
        MatrixZ_N = Volume_N.Slices();
        painting([this] {
            TrackBarNIFTI.SetMax(MatrixZ_N - 1);
            TrackBarNIFTI.SetPosition(MatrixZ_N / 2);
        });
        if (Slice_N >= 0 && Slice_N < MatrixZ_N) EditSlice_N.SetText(SliceText(Slice_N, MatrixZ_N));
    }
    painting([this] { PaintBoxNIFTIPaint(this); });
    if (paint_error) std::rethrow_exception(paint_error);
}

}  // namespace qv

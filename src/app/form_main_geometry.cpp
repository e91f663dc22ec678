// Placement of the NIfTI volume on the DICOM series' grid: run at the end of
// "Open NifTI" and "Open DICOM" whenever both sides are loaded, so whichever
// side comes second, and again whenever either is loaded anew. The geometry
// maths is convert::PlaceOnDicomGrid; this only moves the volumes.
#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/deferred_paint_error.h"
#include "app/form_main.h"
#include "app/slice_text.h"
#include "nifti/nifti_convert.h"
#include "nifti/nifti_reader.h"
#include "series/memory_budget.h"
#include "ui/runtime.h"

namespace qv {
namespace {

bool SameGeometry(const NiftiGeometry& a, const NiftiGeometry& b) {
    return a.orientation == b.orientation && a.dims == b.dims && a.voxel_to_lps.m == b.voxel_to_lps.m &&
           a.voxel_to_lps.t == b.voxel_to_lps.t;
}

}  // namespace

int64_t FileModificationTime(const std::string& path) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(path, error);
    if (error) return 0;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

void TFormMain::PlaceNiftiOnDicomGrid() {
    PlacementChecked = false;
    if (!PlaceByGeometry || !LoadedNIFTI || !LoadedDICOM) return;
    if (Placed_N && AsLoaded_N.Empty()) {
        // Placed without a kept copy (KeepNiftiAsLoaded false): nothing to place
        // again from, and the volume placed for the last series must not stay.
        Volume_N.Free();
        MatrixX_N = MatrixY_N = MatrixZ_N = 0;
        Placed_N = false;
        throw std::runtime_error("the NIfTI volume was placed without a copy as loaded; open it again");
    }
    // Only a volume as the header describes it can be placed (a load cut short
    // may have left another).
    const Volume& loaded = AsLoaded_N.Empty() ? Volume_N : AsLoaded_N;
    if (loaded.Empty() || loaded.Columns() != Geometry_N.dims[0] || loaded.Rows() != Geometry_N.dims[1] ||
        loaded.Slices() != Geometry_N.dims[2])
        return;
    Placement_N = convert::PlaceOnDicomGrid(Geometry_N, Grid_D);
    PlacementChecked = true;
    MemoNIFTI.Add(convert::GeometryLine(Placement_N, Geometry_N));

    const bool place = Placement_N.outcome == convert::PlacementOutcome::kPlaced;
    if (!place && AsLoaded_N.Empty()) return;  // never placed: Volume_N stays as it is

    // The window keeps the volume as loaded and shows it placed through a
    // view. Without a kept copy (the command line) flips and a reordering of
    // whole slices are done where the volume lies; anything else reads a plain
    // file again.
    const convert::SliceLayout layout{MatrixX_D, PadRows_D, PadCols_D};
    if (place && AsLoaded_N.Empty() && !KeepNiftiAsLoaded &&
        convert::PlacesInPlace(Placement_N, Geometry_N.dims, Grid_D.rows, Grid_D.columns, layout)) {
        convert::PlaceLoadedInPlace(Placement_N, ReversedSI_N, Volume_N.Slice(0), MatrixX_N, MatrixY_N,
                                    MatrixZ_N);
        Placed_N = true;
        ReversedSI_N = false;
        PaintBoxNIFTIPaint(this);
        return;
    }
    // The file is read again slice by slice straight into the placed volume (a
    // compressed one would be inflated whole again: it is placed from memory).
    // It is opened and checked first: a file changed since its load is refused
    // before anything changes.
    std::unique_ptr<NiftiReader> reread;
    if (place && AsLoaded_N.Empty() && !KeepNiftiAsLoaded && !NiftiCompressed_N) {
        CheckVolumeMemory("the placed NIfTI volume", MatrixX_D, MatrixY_D, MatrixZ_D);
        reread = std::make_unique<NiftiReader>(NiftiFile_N, NiftiReader::HeaderCheck{}, true,
                                               NiftiVolumes{std::max(NiftiVolume, 1) - 1, 1});
        if (!SameGeometry(NiftiGeometryOf(reread->Header()), Geometry_N) ||
            FileModificationTime(NiftiFile_N) != NiftiFileTime_N)
            throw std::runtime_error(NiftiFile_N +
                                     ": the file has changed since it was loaded; open it again");
        Volume_N.Free();
    }
    // The source: the kept copy as loaded, or Volume_N itself when it has not
    // been placed yet (then moved aside rather than copied, and put back in
    // file order if "Swap SI" reversed it).
    if (!reread && AsLoaded_N.Empty()) {
        AsLoaded_N.Swap(Volume_N);
        if (ReversedSI_N) AsLoaded_N.ReverseSlices();
    }
    Placed_N = false;
    ReversedSI_N = false;

    DeferredPaintError paint_error;
    if (place) {
        MatrixX_N = MatrixX_D;
        MatrixY_N = MatrixY_D;
        MatrixZ_N = MatrixZ_D;
        try {
            if (reread) {
                FreeVolume_N();
                AllocateVolume_N();
                paint_error.Run([this] { ClearVolume_N(); });
                ReadPlaced(*reread, layout);
            } else {
                Volume_N.BuildPlaced(AsLoaded_N, Placement_N, Grid_D.rows, Grid_D.columns, layout, MatrixY_D);
                paint_error.Run([this] { ResetSliceBar_N(); });
            }
        } catch (...) {
            // Half placed is never kept: sizes of 0 leave nothing to save.
            Volume_N.Free();
            MatrixX_N = MatrixY_N = MatrixZ_N = 0;
            throw;
        }
        Placed_N = true;
        if (!KeepNiftiAsLoaded) AsLoaded_N.Free();
    } else {
        // Placed before, not now: back to the volume as loaded.
        Volume_N.Swap(AsLoaded_N);
        AsLoaded_N.Free();
        MatrixX_N = Volume_N.Columns();
        MatrixY_N = Volume_N.Rows();
        MatrixZ_N = Volume_N.Slices();
        paint_error.Run([this] {
            TrackBarNIFTI.SetMax(MatrixZ_N - 1);
            TrackBarNIFTI.SetPosition(MatrixZ_N / 2);
        });
        if (Slice_N >= 0 && Slice_N < MatrixZ_N) EditSlice_N.SetText(SliceText(Slice_N, MatrixZ_N));
    }
    paint_error.Run([this] { PaintBoxNIFTIPaint(this); });
    paint_error.RethrowIfAny();
}

void TFormMain::ReadPlaced(NiftiReader& reader, const convert::SliceLayout& layout) {
    // Blocks of file slices, so that a resliced volume's writes land together.
    constexpr int32_t kBlock = 16;
    const NiftiHeader& header = reader.Header();
    const size_t file_columns = static_cast<size_t>(header.columns);
    const size_t file_slice_size = file_columns * static_cast<size_t>(header.rows);
    const int32_t block = std::min(kBlock, header.slices);
    std::vector<float> file_slices(file_slice_size * static_cast<size_t>(block));
    auto scatter = [&](int32_t first, int32_t count) {
        NiftiConversionDone();
        for (int32_t k = 0; k < MatrixZ_N; ++k)
            convert::ScatterFileSlices(Placement_N, first, count, file_slices.data(), header.columns,
                                       header.rows, k, Grid_D.rows, Grid_D.columns, layout,
                                       Volume_N.Slice(k));
    };
    reader.ReadVolume(
        [&](int32_t z, int32_t y) {
            return file_slices.data() + file_slice_size * static_cast<size_t>(z % block) +
                   file_columns * static_cast<size_t>(y);
        },
        [&](int32_t z) {
            if (z > 0 && z % block == 0) scatter(z - block, block);
        });
    const int32_t last_first = (header.slices - 1) / block * block;
    scatter(last_first, header.slices - last_first);
    reader.Close();
}

}  // namespace qv

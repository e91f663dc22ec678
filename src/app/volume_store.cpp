// Building, clearing and releasing the two volumes, and the Save DICOM rule.
// A series is kept as its samples (Volume::BuildSeries); the rest as floats.
#include <array>
#include <new>
#include <stdexcept>
#include <string>

#include "app/form_main.h"
#include "app/slice_text.h"
#include "pipeline/save_check.h"
#include "series/memory_budget.h"

namespace qv {

namespace {
// A failed build leaves a volume of 0 x 0 x 0; the sizes then follow it, so the
// rest of the program never sees sizes that disagree with the volume. The
// error says what was asked for; the loader puts its file's name in front.
template <typename Build>
void BuildOrEmpty(Volume& volume, int32_t& columns, int32_t& rows, int32_t& slices, const Build& build) {
    try {
        build();
    } catch (const std::bad_alloc&) {
        const std::string asked = VolumeBytesText(columns, rows, slices);
        columns = rows = slices = 0;
        throw std::runtime_error("Out of memory for a volume of " + asked);
    } catch (...) {
        columns = rows = slices = 0;
        throw;
    }
    columns = volume.Columns();
    rows = volume.Rows();
    slices = volume.Slices();
}

// A clear whose middle slice is already on show moves no track bar, so no
// change handler rewrites the slice text; it must still give the new count.
void ShowSliceCount(TEdit& edit, int32_t slice, int32_t count) {
    if (slice >= 0 && slice < count) edit.SetText(SliceText(slice, count));
}
}  // namespace

void TFormMain::AllocateVolume_N() {
    BuildOrEmpty(Volume_N, MatrixX_N, MatrixY_N, MatrixZ_N,
                 [this] { Volume_N.Build(MatrixX_N, MatrixY_N, MatrixZ_N); });
}

void TFormMain::ClearVolume_N() {
    Volume_N.Clear();
    ResetSliceBar_N();
}

void TFormMain::ResetSliceBar_N() {
    TrackBarNIFTI.SetMax(MatrixZ_N - 1);
    TrackBarNIFTI.SetPosition(MatrixZ_N / 2);
    ShowSliceCount(EditSlice_N, Slice_N, MatrixZ_N);
}

void TFormMain::FreeVolume_N() {
    Volume_N.Free();
}

void TFormMain::AllocateVolume_D() {
    SliceFiles_D.clear();
    Templates_D.clear();
    BuildOrEmpty(Volume_D, MatrixX_D, MatrixY_D, MatrixZ_D,
                 [this] { Volume_D.Build(MatrixX_D, MatrixY_D, MatrixZ_D); });
    SliceFiles_D.assign(static_cast<size_t>(MatrixZ_D), std::string());
}

void TFormMain::AllocateSeries_D(const convert::SeriesGeometry& geometry) {
    SliceFiles_D.clear();
    Templates_D.clear();
    BuildOrEmpty(Volume_D, MatrixX_D, MatrixY_D, MatrixZ_D,
                 [&] { Volume_D.BuildSeries(geometry, MatrixZ_D); });
    SliceFiles_D.assign(static_cast<size_t>(MatrixZ_D), std::string());
}

void TFormMain::ClearVolume_D() {
    Volume_D.Clear();
    TrackBarDICOM.SetMax(MatrixZ_D - 1);
    TrackBarDICOM.SetPosition(MatrixZ_D / 2);
    ShowSliceCount(EditSlice_D, Slice_D, MatrixZ_D);
}

void TFormMain::FreeVolume_D() {
    Volume_D.Free();
    SliceFiles_D.clear();
    Templates_D.clear();
    InstanceNumbers_D.clear();
    SkippedSlices_D.clear();
}

bool TFormMain::MatricesMatch() const {
    // The series' square slices, or its stored images' own size, which the
    // save puts where the square holds them; with the slices of skipped files
    // too, which the save names (and leaves out with --allow-partial).
    const std::array<int32_t, 3> dims = {MatrixX_N, MatrixY_N, MatrixZ_N};
    const auto skipped = static_cast<int32_t>(SkippedSlices_D.size());
    return convert::SizesAgreeAsLoaded(dims, SeriesGeometry_D(), MatrixZ_D) ||
           (skipped > 0 && convert::SizesAgreeAsLoaded(dims, SeriesGeometry_D(), MatrixZ_D + skipped));
}

void TFormMain::EnableSaveAfterNiftiLoad() {
    ButtonSaveDICOM.SetEnabled(LoadedDICOM && MatricesMatch());
}

void TFormMain::EnableSaveAfterDicomImport() {
    ButtonSaveDICOM.SetEnabled(LoadedNIFTI ? MatricesMatch() : true);
}

}  // namespace qv

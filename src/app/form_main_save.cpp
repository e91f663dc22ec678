// "Save DICOM": one new file per slice of the DICOM volume, each a copy of the
// slice's template with new series identity and the slice's values (from the
// NIfTI volume when one is loaded), into New_DICOM beside its template.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/form_main.h"
#include "app/memo_sink.h"
#include "pipeline/save_check.h"
#include "pipeline/save_plan.h"
#include "pipeline/series_pipeline.h"
#include "pipeline/series_writer.h"
#include "pipeline/slice_holes.h"
#include "pipeline/uid_text.h"
#include "ui/runtime.h"

namespace qv {

std::string TFormMain::CleanFileName(const std::string& Text) const {
    return qv::CleanFileName(Text);
}

convert::SeriesGeometry TFormMain::SeriesGeometry_D() const {
    return {Grid_D.rows, Grid_D.columns, MatrixX_D, MatrixY_D, PadRows_D, PadCols_D};
}

void TFormMain::ButtonSaveDICOMClick(TObject*) {
    const std::string stamp = DateTimeStampNow();
    if (convert::IsSeriesNumberBeyondRange(EditSeriesNumber.Text()))
        throw std::runtime_error("the series number " + EditSeriesNumber.Text() +
                                 " is beyond the largest series number, " +
                                 IntToStr(int64_t{convert::kLargestSeriesNumber}));
    const int32_t series_number = StrToInt(EditSeriesNumber.Text());
    const convert::SeriesGeometry series = SeriesGeometry_D();
    // Every chosen file was skipped (the memo says why): there is no series to
    // take the volume (without one, the empty series writes nothing, as ever).
    if (LoadedNIFTI && LoadedDICOM) convert::RefuseWithoutUsableFiles(UsableFiles_D);
    if (LoadedNIFTI && NiftiVolumes_N > 1 && NiftiVolume == 0)
        throw std::runtime_error(convert::NiftiVolumeChoiceProblem(NiftiFile_N, NiftiVolumes_N, nullptr));
    // In the command's order: two files at one place before the placement's verdict.
    const bool oriented = Geometry_N.orientation == NiftiOrientation::kSform ||
                          Geometry_N.orientation == NiftiOrientation::kQform;
    if (LoadedNIFTI && PlaceByGeometry && oriented) {
        if (std::string problem = convert::SharedPositionProblem(
                Grid_D, SliceFiles_D, 0, MatrixZ_D, VolumeCounts_D, convert::ChoiceWords::kWindow);
            !problem.empty())
            throw std::runtime_error(problem);
    }
    // The slices of the volume that skipped files leave without a template.
    convert::SliceHoles holes;
    if (LoadedNIFTI) {
        // The command line's decision, from what the window holds: the file's
        // size, or that of the volume as held when it was never placed.
        const bool checked = PlaceByGeometry && PlacementChecked;
        if (PlaceByGeometry && !checked && Geometry_N.orientation != NiftiOrientation::kNone) {
            throw std::runtime_error(
                "nothing written: the NIfTI volume has not been placed on the DICOM grid; open it again");
        }
        NiftiGeometry nifti = Geometry_N;
        if (!Placed_N) nifti.dims = {MatrixX_N, MatrixY_N, MatrixZ_N};
        const convert::SaveCheck check{
            nifti, checked ? &Placement_N : nullptr, ReversedSI_N, series, MatrixZ_D, Grid_D.mosaic};
        // The window holds one volume of the series: as loaded, it is the
        // whole series only when the series holds one.
        const convert::HoleSurvey survey{&SkippedSlices_D, InstanceNumbers_D, VolumeCounts_D.total == 1};
        if (const std::string refusal =
                convert::VolumeRefusal(check, survey, AllowPartial, "the volume", MatrixZ_D, holes);
            !refusal.empty())
            throw std::runtime_error(refusal);
        if (!holes.Empty()) {
            MemoDICOM.Add(std::string(convert::kNotePrefix) + convert::HolesText(holes, "the volume") +
                          ": not written");
        }
    }
    const Volume& source = LoadedNIFTI ? Volume_N : Volume_D;
    const std::array<int32_t, 3> size = {source.Columns(), source.Rows(), source.Slices()};
    const bool square = source.Columns() == MatrixX_D && source.Rows() == MatrixY_D;
    // As loaded with holes, the volume holds the skipped files' slices too.
    const int32_t volume_slices =
        MatrixZ_D + static_cast<int32_t>(holes.loaded_slices.empty() ? 0 : holes.slices.size());
    if (!(LoadedNIFTI ? convert::SizesAgreeAsLoaded(size, series, volume_slices)
                      : square && size[2] == MatrixZ_D) ||
        static_cast<int32_t>(SliceFiles_D.size()) != MatrixZ_D) {
        throw std::runtime_error(
            "nothing written: the NIfTI volume is " + convert::VolumeSizeText(size[0], size[1], size[2]) +
            " but the DICOM series is " + convert::VolumeSizeText(MatrixX_D, MatrixY_D, MatrixZ_D));
    }
    // A volume of the stored images' own size goes into the square slice
    // where the import put the images.
    const convert::SliceLayout at = convert::AsLoadedLayout(size, series);
    // A volume kept as samples or placed as a view gives each slice through `scratch`.
    std::vector<float> padded(square ? 0 : static_cast<size_t>(MatrixX_D) * static_cast<size_t>(MatrixY_D));
    std::vector<float> scratch;
    auto values_of = [&](int32_t slice) -> convert::SliceValues {
        // The window's volume is reversed where it lies: as loaded, slice k of
        // it is the k-th of the files, whichever way the file runs.
        const int32_t from =
            holes.loaded_slices.empty() ? slice : holes.loaded_slices[static_cast<size_t>(slice)];
        const float* values = source.SliceValues(from, scratch);
        if (square) return values;
        for (int32_t r = 0; r < source.Rows(); ++r) {
            const float* row = values + static_cast<ptrdiff_t>(r) * source.Columns();
            std::copy(row, row + source.Columns(),
                      padded.begin() + static_cast<ptrdiff_t>(r + at.pad_rows) * MatrixX_D + at.pad_cols);
        }
        return padded.data();
    };
    MemoSink sink(MemoDICOM, ProgressBar1);
    convert::SaveRequest request{UidRoot,
                                 stamp,
                                 series_number,
                                 {MatrixX_D, MatrixY_D, PadRows_D, PadCols_D},
                                 FreshSeed(),
                                 &SliceFiles_D,
                                 &Templates_D,
                                 ExactValues,
                                 Labels,
                                 nullptr,
                                 nullptr,
                                 !NoSync,
                                 convert::NotWrittenText({holes}, {"the volume"})};
    convert::SaveSeries(request, sink, values_of, WorkDicom, this);
}

}  // namespace qv

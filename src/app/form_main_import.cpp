// "Open DICOM": the chosen files that hold 16-bit grey images of the series'
// size are ordered by Instance Number, one volume of an interleaved
// acquisition is picked, and its images go centred into the square slices of
// the DICOM volume (kept as the files' samples, read as the rescaled
// floats); each slice remembers its file as the template of the new
// series. A volume the files cannot supply, or the machine cannot hold, is
// refused before anything of the window changes.
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/form_main.h"
#include "app/memo_sink.h"
#include "app/segmentation_choice.h"
#include "app/window_caption.h"
#include "pipeline/series_beside.h"
#include "pipeline/series_pipeline.h"
#include "series/memory_budget.h"
#include "ui/runtime.h"

namespace qv {

void TFormMain::ButtonOpenDICOMClick(TObject*) {
    if (!OpenDialogDICOM.Execute()) return;
    // Both fields first: a bad one ends the import before anything changes.
    const int32_t target = StrToInt(EditTargetVolume.Text());
    const int32_t total = StrToInt(EditTotalVolume.Text());

    // A segmentation chosen alone goes over the series shown; beside its
    // series' files, over that series once imported.
    SegmentationChoice chosen = ChooseSegmentation(OpenDialogDICOM.Files);
    if (chosen.object && chosen.images.empty() && LoadedDICOM) {
        CheckSegmentationFits(*chosen.object, TemplateRecords(Templates_D));
        AttachSegmentation_D(std::move(chosen.object));
        PaintBoxDICOMPaint(this);
        return;
    }

    // First pass: the files that go into the series. Nothing of the window
    // changes until the volume's size has been checked.
    convert::ImportPlan plan = convert::PlanImport(chosen.images, target, total, WorkDicom, this);
    const convert::SeriesSurvey& survey = plan.survey;
    const convert::SeriesGeometry& geometry = survey.geometry;
    if (plan.count > 0) CheckVolumeMemory(survey.source, geometry.matrix_x, geometry.matrix_y, plan.slices);
    if (chosen.object) CheckSegmentationFits(*chosen.object, AcceptedRecords(survey));

    // The new sizes go in together with the rebuild of the volume.
    if (plan.count > 0) {
        MatrixX_D = geometry.matrix_x;
        MatrixY_D = geometry.matrix_y;
        PadRows_D = geometry.pad_rows;
        PadCols_D = geometry.pad_cols;
        LittleEndian_D = survey.little_endian;
    }
    MatrixZ_D = plan.slices;
    FreeVolume_D();
    CaptionSeries_D.clear();  // the series shown until now is gone
    UpdateCaption();
    try {
        // Without files the volume keeps the matrix shown until now, without slices.
        AllocateSeries_D(plan.count > 0 ? geometry
                                        : convert::SeriesGeometry{0, 0, MatrixX_D, MatrixY_D, 0, 0});
    } catch (const std::exception& error) {
        if (survey.source.empty()) throw;
        throw std::runtime_error(survey.source + ": " + error.what());
    }
    ClearVolume_D();

    // Second pass: the files of the chosen volume, into the volume's slices.
    MemoSink sink(MemoDICOM, ProgressBar1);
    convert::ImportedSeries series = convert::ReadImport(
        plan, MatrixX_D, MatrixY_D, sink,
        [this](int32_t slice, std::span<const uint8_t> samples, const convert::SampleRescale& rescale) {
            Volume_D.SetSeriesSlice(slice, samples, rescale);
        },
        WorkDicom, this);
    SliceFiles_D = std::move(series.slice_files);
    UsableFiles_D = plan.count;
    VolumeCounts_D = convert::VolumeCounts(plan);
    Templates_D = std::move(series.templates);
    InstanceNumbers_D = std::move(series.instance_numbers);
    SkippedSlices_D = std::move(plan.survey.skipped_slices);
    Grid_D = std::move(series.grid);
    AttachSegmentation_D(std::move(chosen.object));  // none: the overlay of the series before goes

    // The command's default: none that a series beside the files has.
    EditSeriesNumber.SetText(IntToStr(convert::FreeSeriesNumber(
        survey.series_number, convert::SeriesNumbersBeside(SliceFiles_D, Labels.output_folder))));
    ProgressBar1.SetPosition(0);
    PaintBoxDICOMPaint(this);
    LoadedDICOM = true;
    if (UsableFiles_D > 0) CaptionSeries_D = SeriesCaption(UsableFiles_D, survey.series_number);
    UpdateCaption();
    try {
        PlaceNiftiOnDicomGrid();
    } catch (const EConvertError&) {
        EnableSaveAfterDicomImport();  // a paint that could not read the window edits; the placement is done
        throw;
    } catch (...) {
        ButtonSaveDICOM.SetEnabled(false);  // a placement that failed leaves nothing to save
        throw;
    }
    EnableSaveAfterDicomImport();
}

}  // namespace qv

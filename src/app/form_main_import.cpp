// "Open DICOM": the chosen files that hold 16-bit grey images of the series'
// size are ordered by Instance Number, one volume of an interleaved
// acquisition is picked, and its images go centred into the square slices of
// the DICOM volume; each slice remembers its file as the template of the new
// series. A volume the files cannot supply, or the machine cannot hold, is
// refused before anything of the window changes.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/form_main.h"
#include "app/memory_budget.h"
#include "convert/series_import.h"
#include "ui/runtime.h"

namespace qv {

void TFormMain::ButtonOpenDICOMClick(TObject*) {
    if (!OpenDialogDICOM.Execute()) return;
    // Both fields first: a bad one ends the import before anything changes.
    const int32_t target = StrToInt(EditTargetVolume.Text());
    const int32_t total = StrToInt(EditTotalVolume.Text());
    if (total < 1) throw EConvertError("Total Volume must be 1 or more, not " + IntToStr(total));

    // First pass: the files that go into the series. Nothing of the window
    // changes until the volume's size has been checked.
    const convert::SeriesSurvey survey = convert::SurveySeries(OpenDialogDICOM.Files, WorkDicom, this);
    const convert::SeriesGeometry& geometry = survey.geometry;
    const auto count = static_cast<int32_t>(survey.accepted.size());
    const std::vector<std::string> ordered = convert::OrderByInstanceNumber(survey.accepted);
    const int32_t slices = count / total;
    if (count > 0) {
        if (std::string problem = convert::PaddingProblem(survey.source, geometry, slices); !problem.empty())
            throw std::runtime_error(problem);
        CheckVolumeMemory(survey.source, geometry.matrix_x, geometry.matrix_y, slices);
    }

    // The new sizes go in together with the rebuild of the volume.
    if (count > 0) {
        MatrixX_D = geometry.matrix_x;
        MatrixY_D = geometry.matrix_y;
        PadRows_D = geometry.pad_rows;
        PadCols_D = geometry.pad_cols;
        LittleEndian_D = survey.little_endian;
    }
    MatrixZ_D = slices;
    FreeVolume_D();
    try {
        AllocateVolume_D();
    } catch (const std::exception& error) {
        if (survey.source.empty()) throw;
        throw std::runtime_error(survey.source + ": " + error.what());
    }
    ClearVolume_D();
    for (const std::string& line : survey.lines) MemoDICOM.Add(line);
    Grid_D = convert::DicomGrid{geometry.rows, geometry.columns, {}, {}};
    Grid_D.slices.resize(static_cast<size_t>(MatrixZ_D));
    MemoDICOM.Add("Matrix X:" + IntToStr(MatrixX_D));
    MemoDICOM.Add("Matrix Y:" + IntToStr(MatrixY_D));
    MemoDICOM.Add("Matrix Z:" + IntToStr(MatrixZ_D));

    // Second pass: the files of the chosen volume. The bar walks every place,
    // read or passed over.
    ProgressBar1.SetMax(count);
    for (int32_t place = 0; place < count; ++place) {
        ProgressBar1.SetPosition(place);
        const std::optional<int32_t> slice = convert::SliceOfPlace(place, target, total, MatrixZ_D);
        if (!slice) continue;
        const std::string& path = ordered[place];
        if (*slice < 0) {
            MemoDICOM.Add(convert::SkippedLine(
                path, IntToStr(count) + " files do not fill " + IntToStr(total) + " volumes evenly"));
            continue;
        }
        MemoDICOM.Add(IntToStr(place + 1));
        convert::WorkRecord record(WorkDicom, this);
        std::vector<uint8_t> image;
        convert::LoadFile(*record, path, &image);
        const std::string reason =
            convert::ReadImageIntoSlice(*record, image, geometry, Volume_D.Slice(*slice));
        if (!reason.empty()) {
            MemoDICOM.Add(convert::SkippedLine(path, reason));
            continue;
        }
        SliceFiles_D[*slice] = path;
        convert::NoteSliceGeometry(Grid_D, *slice, *record, path);
    }

    EditSeriesNumber.SetText(IntToStr(int64_t{survey.series_number} + 50));
    ProgressBar1.SetPosition(0);
    PaintBoxDICOMPaint(this);
    LoadedDICOM = true;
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

// "Open DICOM": the chosen files that hold 16-bit grey images are ordered by
// Instance Number, one volume of an interleaved acquisition is picked, and its
// images go centred into the square slices of the DICOM volume; each slice
// remembers its file as the template of the new series.
#include <optional>
#include <set>
#include <vector>

#include "app/form_main.h"
#include "convert/series_import.h"
#include "ui/runtime.h"

namespace qv {

void TFormMain::ButtonOpenDICOMClick(TObject*) {
    if (!OpenDialogDICOM.Execute()) return;
    // Both fields first: a bad one ends the import before anything changes.
    const int32_t target = StrToInt(EditTargetVolume.Text());
    const int32_t total = StrToInt(EditTotalVolume.Text());
    if (total < 1) throw EConvertError("Total Volume must be 1 or more, not " + IntToStr(total));

    // First pass: the files whose image can go into a slice. The geometry,
    // byte order and series number of the last of them hold for the series.
    std::vector<convert::AcceptedFile> accepted;
    convert::SeriesGeometry geometry;
    bool little_endian = LittleEndian_D;
    int32_t last_series_number = 0;
    std::set<std::string> series_uids;
    for (const std::string& path : OpenDialogDICOM.Files) {
        convert::WorkRecord record(WorkDicom, this);
        std::vector<uint8_t> image;
        convert::LoadFile(*record, path, &image);
        if (std::string reason = convert::UnreadableReason(*record, image); !reason.empty()) {
            MemoDICOM.Add(convert::SkippedLine(path, reason));
            continue;
        }
        last_series_number = record->SeriesNumber;
        accepted.push_back({path, record->InstanceNumber});
        series_uids.insert(record->SeriesInstanceUID);
        little_endian = record->LittleEndian;
        geometry = convert::SquareGeometry(record->Rows, record->Columns);
    }
    if (series_uids.size() > 1) MemoDICOM.Add(convert::MixedSeriesLine(series_uids.size()));
    const auto count = static_cast<int32_t>(accepted.size());
    const std::vector<std::string> ordered = convert::OrderByInstanceNumber(accepted);

    // The new sizes go in together with the rebuild of the volume.
    if (count > 0) {
        MatrixX_D = geometry.matrix_x;
        MatrixY_D = geometry.matrix_y;
        PadRows_D = geometry.pad_rows;
        PadCols_D = geometry.pad_cols;
        LittleEndian_D = little_endian;
    }
    MatrixZ_D = count / total;
    FreeVolume_D();
    AllocateVolume_D();
    ClearVolume_D();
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
    }

    EditSeriesNumber.SetText(IntToStr(int64_t{last_series_number} + 50));
    ProgressBar1.SetPosition(0);
    PaintBoxDICOMPaint(this);
    LoadedDICOM = true;
    EnableSaveAfterDicomImport();
}

}  // namespace qv

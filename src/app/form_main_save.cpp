// "Save DICOM": one new file per slice of the DICOM volume, each a copy of the
// slice's template with new series identity and the slice's values (from the
// NIfTI volume when one is loaded), into New_DICOM beside its template.
#include <stdexcept>
#include <string>
#include <vector>

#include "app/form_main.h"
#include "convert/output_file.h"
#include "convert/series_import.h"
#include "convert/series_writer.h"
#include "convert/uid_text.h"
#include "ui/runtime.h"

namespace qv {

std::string TFormMain::CleanFileName(const std::string& Text) const {
    return qv::CleanFileName(Text);
}

void TFormMain::ButtonSaveDICOMClick(TObject*) {
    const std::string stamp = DateTimeStampNow();
    const int32_t series_number = StrToInt(EditSeriesNumber.Text());
    if (LoadedNIFTI && Placed_N && ReversedSI_N) {
        throw std::runtime_error(
            "nothing written: the NIfTI volume was placed on the DICOM grid by its geometry and \"Swap SI\" "
            "has reversed it, so its slices would land at the wrong positions; click \"Swap SI\" again");
    }
    const Volume& source = LoadedNIFTI ? Volume_N : Volume_D;
    if (source.Columns() != MatrixX_D || source.Rows() != MatrixY_D || source.Slices() != MatrixZ_D ||
        static_cast<int32_t>(SliceFiles_D.size()) != MatrixZ_D) {
        throw std::runtime_error(
            "the NIfTI volume is " + convert::VolumeSizeText(MatrixX_N, MatrixY_N, MatrixZ_N) +
            " but the DICOM series is " + convert::VolumeSizeText(MatrixX_D, MatrixY_D, MatrixZ_D));
    }
    convert::SeriesWriter writer(UidRoot, stamp, series_number, {MatrixX_D, MatrixY_D, PadRows_D, PadCols_D},
                                 FreshSeed());

    ProgressBar1.SetMax(MatrixZ_D);
    for (int32_t s = 0; s < MatrixZ_D; ++s) {
        convert::WorkRecord record(WorkDicom, this);
        writer.Survey(*record, SliceFiles_D[s]);
    }
    writer.Begin([this](const std::string& uid) { MemoDICOM.Add(uid); });

    // The series is replaced as a whole: every file is written under a
    // temporary name, and all take their places only when none failed.
    convert::OutputBatch outputs;
    std::vector<std::string> output_paths;
    for (const std::string& path : SliceFiles_D)
        if (!path.empty()) output_paths.push_back(convert::OutputPath(path));
    outputs.Open(output_paths);

    int32_t failed = 0;
    for (int32_t s = 0; s < MatrixZ_D; ++s) {
        ProgressBar1.SetPosition(s);
        convert::WorkRecord record(WorkDicom, this);
        const std::string& path = SliceFiles_D[s];
        // After a failure the series cannot be written whole: the other slices are only checked.
        const std::string reason =
            writer.WriteSlice(*record, path, source.Slice(s), failed == 0 ? &outputs : nullptr);
        if (!reason.empty()) {
            MemoDICOM.Add(convert::NotWrittenLine(path.empty() ? "slice " + IntToStr(s + 1) : path, reason));
            ++failed;
        }
    }
    ProgressBar1.SetPosition(0);
    if (failed > 0) {
        throw std::runtime_error(IntToStr(failed) + " of " + IntToStr(MatrixZ_D) +
                                 " new files could not be made, so none was written (the DICOM memo says "
                                 "why); New_DICOM keeps what it held");
    }
    outputs.Commit();
    for (const auto& [folder, count] : outputs.OtherFiles()) {
        MemoDICOM.Add(std::string(convert::kNotePrefix) + folder + " also holds " + IntToStr(int64_t(count)) +
                      (count == 1 ? " file" : " files") + " that this save did not write");
    }
    if (outputs.Staged() > 0) MemoDICOM.Add(convert::WrittenLine(outputs.Staged(), outputs.Folders()));
}

}  // namespace qv

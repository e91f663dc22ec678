// "Save DICOM": one new file per slice of the DICOM volume, each a copy of the
// slice's template with new series identity and the slice's values (from the
// NIfTI volume when one is loaded), into New_DICOM beside its template.
#include <stdexcept>
#include <string>
#include <vector>

#include "app/form_main.h"
#include "app/memo_sink.h"
#include "convert/series_pipeline.h"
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
    MemoSink sink(MemoDICOM, ProgressBar1);
    convert::SaveRequest request{
        UidRoot,     stamp,         series_number, {MatrixX_D, MatrixY_D, PadRows_D, PadCols_D},
        FreshSeed(), &SliceFiles_D, &Templates_D,  ExactValues};
    convert::SaveSeries(
        request, sink, [&source](int32_t slice) { return source.Slice(slice); }, WorkDicom, this);
}

}  // namespace qv

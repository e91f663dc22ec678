/*
 * Checks the text of shared option values and reports a bad one as UsageError. Only the volume
 * number is handed back converted; the other two checks return nothing, so the caller keeps the
 * text.
 */
#include "cli/option_values.h"

#include "pipeline/series_writer.h"
#include "ui/runtime.h"

namespace qv::cli {

int32_t NiftiVolumeOption(const std::string& text) {
    try {
        // A number below 1 falls through to the same throw as text that does not convert.
        if (const int32_t number = StrToInt(text); number >= 1) return number;
    } catch (const EConvertError&) {
    }
    throw UsageError("--nifti-volume needs a volume number from 1 on, not '" + text + "'");
}

void CheckSeriesNumberOption(const std::string& text) {
    int32_t number = 0;
    try {
        number = StrToInt(text);
    } catch (const EConvertError&) {
        // Asked only after the conversion failed, so that a number too large gets a message naming
        // the limit.
        if (convert::IsSeriesNumberBeyondRange(text))
            throw UsageError("--series-number " + text + " is beyond the largest series number, " +
                             IntToStr(int64_t{convert::kLargestSeriesNumber}));
        throw UsageError("--series-number needs a whole number, not '" + text + "'");
    }
    if (number < 0) throw UsageError("--series-number must be 0 or more, not " + text);
}

void CheckGeometryOption(const std::string& text) {
    if (text != "auto" && text != "ignore")
        throw UsageError("--geometry is auto or ignore, not '" + text + "'");
}

}  // namespace qv::cli

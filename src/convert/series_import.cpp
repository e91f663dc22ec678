/*
 * Judges whether a parsed DICOM record can be used, puts accepted files in order, maps a file's
 * place to a slice, and copies an image's rescaled samples into a float slice padded to a square.
 * ReadImageIntoSlice relies on UnreadableReason to rule out bad sizes and short pixel data before
 * it reads a sample. Both report a refusal as text, with empty text meaning success, while
 * LoadFile throws.
 */
#include "convert/series_import.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "convert/file_layout.h"
#include "ui/runtime.h"

namespace qv::convert {
namespace {

std::string Size(int64_t rows, int64_t columns) {
    return IntToStr(rows) + " x " + IntToStr(columns);
}

// Number of Frames as a count; 1 when absent; -1 when it is no number.
int64_t FrameCount(const std::string& text) {
    // DICOM pads text values to an even length with a trailing space, so "1 " must read as 1 and a
    // value of spaces alone counts as absent.
    std::string_view trimmed = text;
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
    if (trimmed.empty()) return 1;
    try {
        return StrToInt(trimmed);
    } catch (const EConvertError&) {
        return -1;
    }
}

}  // namespace

void LoadFile(TDicom& record, const std::string& path, std::vector<uint8_t>* image) {
    try {
        record.GetFileInfo(path, image);
    } catch (const EConvertError& error) {
        throw EConvertError(path + ": " + error.what());
    }
}

// The shorter side is padded to the longer one, and an odd difference puts the extra line last: 5
// rows x 8 columns gives pad_rows 1 and an 8 x 8 matrix, with one empty row above and two below.
SeriesGeometry SquareGeometry(int32_t rows, int32_t columns) {
    SeriesGeometry g{rows, columns, columns, rows, 0, 0};
    if (rows > columns) {
        g.pad_cols = (rows - columns) / 2;
        g.matrix_x = rows;
    } else if (columns > rows) {
        g.pad_rows = (columns - rows) / 2;
        g.matrix_y = columns;
    }
    return g;
}

std::string UnreadableReason(const TDicom& record, std::span<const uint8_t> image) {
    if (!record.IsDicom) return "not a DICOM image";
    if (record.BytesPerPixel != 2) {
        return record.BitsAllocated == 0 ? "no Bits Allocated"
                                         : IntToStr(record.BitsAllocated) + "-bit pixels";
    }
    if (record.IsRGB) return "colour image";
    if (record.Rows <= 0 || record.Columns <= 0) return "no image size";
    const FileMeta meta = ReadFileMeta(image);
    // A negative length must be caught here, or the length test below would report it as short
    // data.
    if (!IsNativeTransferSyntax(meta.transfer_syntax) || record.PixelDataLength < 0)
        return "compressed pixel data";
    const int64_t frames = FrameCount(record.NumberOfFrames);
    if (frames < 0) return "Number of Frames is no number";
    if (frames > 1) return IntToStr(frames) + " frames";
    if (record.PixelDataPos <= 0) return "no pixel data";
    // Widened before multiplying, as 65535 x 65535 x 2 does not fit in 32 bits.
    const int64_t needed = int64_t{record.Rows} * record.Columns * 2;
    // The declared length and the bytes present are tested separately, since a truncated file can
    // still declare its full length.
    if (record.PixelDataLength < needed || record.PixelDataPos + needed > static_cast<int64_t>(image.size()))
        return "pixel data shorter than " + Size(record.Rows, record.Columns) + " samples";
    return {};
}

std::string MixedSeriesLine(size_t series_count) {
    return std::string(kNotePrefix) + "the chosen files belong to " + std::to_string(series_count) +
           " series; they are read as one";
}

std::string SkippedLine(const std::string& name, const std::string& reason) {
    return kSkippedPrefix + name + " (" + reason + ")";
}

std::vector<std::string> OrderByInstanceNumber(const std::vector<AcceptedFile>& accepted) {
    std::vector<const AcceptedFile*> order;
    order.reserve(accepted.size());
    for (const AcceptedFile& file : accepted) order.push_back(&file);
    // Stable, so files with equal instance numbers keep their order in accepted.
    std::stable_sort(order.begin(), order.end(), [](const AcceptedFile* a, const AcceptedFile* b) {
        return a->instance_number < b->instance_number;
    });
    std::vector<std::string> names;
    names.reserve(order.size());
    for (const AcceptedFile* file : order) names.push_back(file->path);
    return names;
}

// Places count from 0 and targets from 1. With total 3, target 2 and 4 slices, places 1, 4, 7 and
// 10 give slices 0 to 3, place 13 gives -1 (beyond the last slice), and place 2 gives nullopt
// because it belongs to another target.
std::optional<int32_t> SliceOfPlace(int32_t place, int32_t target, int32_t total, int32_t slices) {
    if (total < 1 || place % total != int64_t{target} - 1) return std::nullopt;
    const int32_t slice = place / total;
    return slice < slices ? slice : -1;
}

std::string ReadImageIntoSlice(TDicom& record, std::span<const uint8_t> image, const SeriesGeometry& geometry,
                               float* slice) {
    if (std::string reason = UnreadableReason(record, image); !reason.empty()) return reason;
    // Rows are placed by the geometry's padding and width, so an image of another size would land
    // wrongly or run past the slice.
    if (record.Rows != geometry.rows || record.Columns != geometry.columns) {
        return "image size " + Size(record.Rows, record.Columns) + " differs from the series' " +
               Size(geometry.rows, geometry.columns);
    }
    const size_t samples = static_cast<size_t>(record.Rows) * record.Columns;
    std::vector<int32_t> raw(samples);
    record.GetData(raw.data(), raw.size(), false);
    // Rescaled here rather than by GetData so that fractional values stay
    // exact and the writer can give back the stored values unchanged.
    const double slope = record.RescaleSlope, intercept = record.RescaleIntercept;
    const int32_t* from = raw.data();
    for (int32_t r = 0; r < record.Rows; ++r) {
        // Only the image area is written; padding cells keep what the caller put there.
        float* row =
            slice + static_cast<size_t>(r + geometry.pad_rows) * geometry.matrix_x + geometry.pad_cols;
        for (int32_t c = 0; c < record.Columns; ++c) row[c] = static_cast<float>(from[c] * slope + intercept);
        from += record.Columns;
    }
    return {};
}

}  // namespace qv::convert

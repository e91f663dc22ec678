#include "series/series_import.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "dicom/sop_class_names.h"
#include "nifti/nifti_convert.h"
#include "nifti/nifti_header.h"
#include "series/file_layout.h"
#include "series/memory_budget.h"
#include "series/native_template.h"
#include "ui/runtime.h"

namespace qv::convert {
namespace {

// Why an image of this Photometric Interpretation holds no grey values, or
// the empty text: RGB, the YBR forms and the retired colour terms hold several
// samples a pixel, PALETTE COLOR indexes a colour table.
std::string ColourReason(std::string_view photometric) {
    while (!photometric.empty() && static_cast<unsigned char>(photometric.back()) <= ' ')
        photometric.remove_suffix(1);
    if (photometric == "PALETTE COLOR") return "palette colour image";
    if (photometric == "RGB" || photometric.starts_with("YBR") || photometric == "ARGB" ||
        photometric == "CMYK" || photometric == "HSV")
        return "colour image";
    return {};
}

std::string Size(int64_t rows, int64_t columns) {
    return IntToStr(rows) + " x " + IntToStr(columns);
}

// Number of Frames as a count; 1 when absent; -1 when it is no number.
int64_t FrameCount(const std::string& text) {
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

namespace {

template <typename Image>
void LoadInto(TDicom& record, const std::string& path, Image* image) {
    try {
        record.GetFileInfo(path, image);
    } catch (const EConvertError& error) {
        throw EConvertError(path + ": " + error.what());
    }
}

}  // namespace

void LoadFile(TDicom& record, const std::string& path, dicom::ByteBuffer* image) {
    LoadInto(record, path, image);
}

void LoadFile(TDicom& record, const std::string& path, std::vector<uint8_t>* image) {
    LoadInto(record, path, image);
}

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
    return UnreadableReason(record, ReadFileMeta(image), static_cast<int64_t>(image.size()));
}

std::string UnreadableReason(const TDicom& record, const FileMeta& meta, int64_t file_bytes) {
    if (record.ReadProblem == kFileTooLarge) return "2 GiB or more";
    if (!record.ReadProblem.empty()) return "cannot be read: " + record.ReadProblem;
    // A deflated data set hides its SOP Class UID from detection; the meta
    // group names the syntax.
    if (meta.transfer_syntax == kDeflatedTransferSyntax)
        return "compressed data set (Deflated Explicit VR Little Endian)";
    if (!record.IsDicom) return "not a DICOM image";
    if (const std::string name = dicom::NonImageClassName(record.SOPClassUID); !name.empty())
        return "not an image: " + name;
    if (!record.StructureProblem.empty()) return "damaged: " + record.StructureProblem;
    if (record.IsRGB) return "colour image";
    if (std::string colour = ColourReason(record.PhotometricInterpretation); !colour.empty()) return colour;
    if (record.BitsAllocated != 8 && record.BitsAllocated != 16) {
        return record.BitsAllocated == 0 ? "no Bits Allocated"
                                         : IntToStr(record.BitsAllocated) + "-bit pixels";
    }
    if (record.Rows <= 0 || record.Columns <= 0) return "no image size";
    if (!IsNativeTransferSyntax(meta.transfer_syntax) || record.PixelDataLength < 0)
        return kCompressedPixelData;
    const int64_t frames = FrameCount(record.NumberOfFrames);
    if (frames < 0) return "Number of Frames is no number";
    if (frames > 1) return IntToStr(frames) + " frames";
    if (record.PixelDataPos <= 0) return "no pixel data";
    const int64_t needed = SampleBytes(record);
    if (record.PixelDataLength < needed || record.PixelDataPos + needed > file_bytes)
        return "pixel data shorter than " + Size(record.Rows, record.Columns) + " samples";
    // The first Rows and Columns hold, but a nested image (a referenced image
    // before the image's own description) may come first: when the sizes met
    // differ, only pixel data of exactly the kept size shows it is the image's.
    // Reading it otherwise would file a scrambled slice, and so would a nested
    // size of another shape with as many samples, which no length tells apart.
    if (record.OtherShapeRows != 0)
        return "image size unclear: Rows and Columns give both " + Size(record.Rows, record.Columns) +
               " and " + Size(record.OtherShapeRows, record.OtherShapeColumns) +
               ", which hold as many samples";
    if (record.ImageSizeVaries && record.PixelDataLength > needed + 1)
        return "image size unclear: nested images give other Rows and Columns, and the pixel data does not "
               "hold " +
               Size(record.Rows, record.Columns) + " samples";
    // Every sample of such a file means the intercept: no value can be stored in it.
    if (record.RescaleSlopeIsZero) return "its Rescale Slope is 0";
    return {};
}

bool IsReadAsNative(const TDicom& record, const FileMeta& meta, const std::string& reason) {
    if (IsDeflatedSyntax(meta.transfer_syntax)) return meta.present;
    return reason == kCompressedPixelData && IsDecodableSyntax(meta.transfer_syntax) &&
           record.EncapsulatedPixelDataPos > 0;
}

std::string UnreadableReason(const NativeTemplate& native) {
    if (!native.problem.empty()) return native.problem;
    FileMeta meta;  // the native image's: explicit VR little endian
    meta.present = true;
    meta.transfer_syntax = "1.2.840.10008.1.2.1";
    return UnreadableReason(*native.record, meta, native.record->FileSize);
}

std::string MixedSeriesLine(size_t series_count) {
    return std::string(kNotePrefix) + "the chosen files belong to " + std::to_string(series_count) +
           " series; they are read as one";
}

std::string SkippedLine(const std::string& name, const std::string& reason) {
    return kSkippedPrefix + name + " (" + reason + ")";
}

namespace {

// A file whose image can go into a slice: its place in the dialog's order,
// what the survey keeps of it, and its Series Instance UID by number.
struct Candidate {
    size_t file = 0;
    TemplateCopy copy;
    size_t series_uid = 0;  // its Series Instance UID among those met
    const CompactRecord& Record() const { return copy.record.Compact(); }
};

// The image size most candidates hold; of sizes held equally often, the one
// met last. With one size only (the usual case) that is the last file's.
std::pair<int32_t, int32_t> SeriesImageSize(const std::vector<Candidate>& candidates) {
    struct Tally {
        size_t count = 0;
        size_t last = 0;
    };
    std::map<std::pair<int32_t, int32_t>, Tally> tallies;
    for (size_t i = 0; i < candidates.size(); ++i) {
        Tally& tally = tallies[{candidates[i].Record().rows, candidates[i].Record().columns}];
        ++tally.count;
        tally.last = i;
    }
    std::pair<int32_t, int32_t> best{0, 0};
    Tally best_tally;
    for (const auto& [size, tally] : tallies) {
        if (tally.count > best_tally.count ||
            (tally.count == best_tally.count && tally.last > best_tally.last)) {
            best = size;
            best_tally = tally;
        }
    }
    return best;
}

std::string OtherSizeReason(int32_t rows, int32_t columns, const SeriesGeometry& series) {
    return "image size " + Size(rows, columns) + " differs from the series' " +
           Size(series.rows, series.columns);
}

}  // namespace

SeriesSurvey SurveySeries(const std::vector<std::string>& files, TDicom*& work, TComponent* owner,
                          bool keep_whole_records) {
    std::vector<Candidate> candidates;
    candidates.reserve(files.size());
    std::map<std::string, size_t> series_uids;       // each met once, numbered
    std::vector<std::string> skipped(files.size());  // a line per file left out, by dialog place
    // DICOM files left out for their image, which may yet be slices of the series.
    struct SkippedImage {
        SkippedSlice slice;
        std::string series_uid;
        std::pair<int32_t, int32_t> size;  // rows and columns, 0 when not said
    };
    std::vector<SkippedImage> skipped_images;
    struct InWork {  // the record in work, cleared whatever way the file's turn ends
        TDicom*& slot;
        ~InWork() { slot = nullptr; }
    } in_work{work};
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& path = files[i];
        const auto record = std::make_shared<TDicom>(owner);
        work = record.get();
        // Only the header and what follows the samples are read: the samples
        // come from the slice source when the series is written.
        dicom::FileBytes file(path);
        try {
            record->GetFileInfo(file);
        } catch (const EConvertError& error) {
            // An object without an image is left out whatever its elements hold.
            if (const std::string name = dicom::NonImageClassName(record->SOPClassUID); !name.empty()) {
                skipped[i] = SkippedLine(path, "not an image: " + name);
                continue;
            }
            throw EConvertError(path + ": " + error.what());
        }
        // A file too large to be a slice is only left out, like any other
        // file that is no usable image.
        if (!record->ReadProblem.empty() && record->ReadProblem != kFileTooLarge)
            throw std::runtime_error(path + ": cannot be read: " + record->ReadProblem);
        const FileMeta meta = record->IsDicom || record->HasMetaHeader ? ReadFileMeta(file) : FileMeta{};
        std::string reason = UnreadableReason(*record, meta, file.Length());
        // A compressed template is read as the native file it stands for.
        NativeTemplate compressed;
        if (IsReadAsNative(*record, meta, reason)) {
            compressed = ReadNativeTemplate(*record, meta, file, owner);
            reason = UnreadableReason(compressed);
        }
        if (!reason.empty()) {
            skipped[i] = SkippedLine(path, reason);
            // An object without an image never was one of the slices.
            if (record->IsDicom && record->SeriesInstanceUIDPos > 0 &&
                dicom::NonImageClassName(record->SOPClassUID).empty())
                skipped_images.push_back(
                    {{path, std::move(reason), record->InstanceNumber, SlicePlace(*record).geometry},
                     record->SeriesInstanceUID,
                     {record->Rows, record->Columns}});
            continue;
        }
        TemplateCopy copy = compressed.record
                                ? KeepCompressedTemplate(compressed.record, compressed.source, file)
                                : KeepTemplate(record, file);
        if (copy.Empty()) throw std::runtime_error(path + ": cannot be read: it ended while being read");
        const size_t series_uid =
            series_uids.try_emplace(record->SeriesInstanceUID, series_uids.size()).first->second;
        if (!keep_whole_records) copy.record.DropWhole();
        candidates.push_back({i, std::move(copy), series_uid});
        work = nullptr;
    }

    SeriesSurvey survey;
    const auto [rows, columns] = SeriesImageSize(candidates);
    survey.geometry = SquareGeometry(rows, columns);
    std::set<size_t> accepted_series;
    survey.accepted.reserve(candidates.size());
    for (Candidate& c : candidates) {
        const CompactRecord& record = c.Record();
        if (record.rows != rows || record.columns != columns) {
            skipped[c.file] =
                SkippedLine(c.copy.path, OtherSizeReason(record.rows, record.columns, survey.geometry));
            continue;
        }
        survey.little_endian = record.little_endian;
        survey.series_number = record.series_number;
        survey.source = c.copy.path;
        accepted_series.insert(c.series_uid);
        survey.accepted.push_back({c.copy.path, record.instance_number, std::move(c.copy)});
    }
    for (std::string& line : skipped)
        if (!line.empty()) survey.lines.push_back(std::move(line));
    // Only images of the series' own series and size would have been its
    // slices: a report, a plan or a localizer beside it never leaves a gap.
    for (SkippedImage& image : skipped_images) {
        const auto uid = series_uids.find(image.series_uid);
        const bool of_series = uid != series_uids.end() && accepted_series.count(uid->second) > 0;
        const bool of_size = image.size.first == 0 || image.size == std::pair{rows, columns};
        if (of_series && of_size) survey.skipped_slices.push_back(std::move(image.slice));
    }
    if (accepted_series.size() > 1) survey.lines.push_back(MixedSeriesLine(accepted_series.size()));
    return survey;
}

std::string PaddingProblem(const std::string& name, const SeriesGeometry& g, int32_t slices) {
    if (slices <= 0 || g.rows <= 0 || g.columns <= 0) return {};
    const int64_t held = int64_t{g.rows} * g.columns;
    const int64_t padded = int64_t{g.matrix_x} * g.matrix_y;
    if (padded <= kMaxPaddingGrowth * held || padded * slices <= kPaddingFreeVoxels) return {};
    return name + ": its image of " + Size(g.rows, g.columns) + " would be padded to a volume of " +
           VolumeBytesText(g.matrix_x, g.matrix_y, slices) + ", more than " + IntToStr(kMaxPaddingGrowth) +
           " times the samples the files hold";
}

std::vector<const AcceptedFile*> OrderedByInstanceNumber(const std::vector<AcceptedFile>& accepted) {
    std::vector<const AcceptedFile*> order;
    order.reserve(accepted.size());
    for (const AcceptedFile& file : accepted) order.push_back(&file);
    std::stable_sort(order.begin(), order.end(), [](const AcceptedFile* a, const AcceptedFile* b) {
        return a->instance_number < b->instance_number;
    });
    return order;
}

std::vector<std::string> OrderByInstanceNumber(const std::vector<AcceptedFile>& accepted) {
    const std::vector<const AcceptedFile*> order = OrderedByInstanceNumber(accepted);
    std::vector<std::string> names;
    names.reserve(order.size());
    for (const AcceptedFile* file : order) names.push_back(file->path);
    return names;
}

std::string ImageSamples(const TDicom& record, std::span<const uint8_t> image, const SeriesGeometry& geometry,
                         std::span<const uint8_t>& samples) {
    if (std::string reason = UnreadableReason(record, image); !reason.empty()) return reason;
    if (record.Rows != geometry.rows || record.Columns != geometry.columns)
        return OtherSizeReason(record.Rows, record.Columns, geometry);
    // The image holds the samples (UnreadableReason made sure): no second read of the file.
    samples =
        image.subspan(static_cast<size_t>(record.PixelDataPos), static_cast<size_t>(SampleBytes(record)));
    return {};
}

std::string ReadImageIntoSlice(const TDicom& record, std::span<const uint8_t> image,
                               const SeriesGeometry& geometry, float* slice) {
    std::span<const uint8_t> samples;
    if (std::string reason = ImageSamples(record, image, geometry, samples); !reason.empty()) return reason;
    SamplesIntoSlice(record, samples, geometry, slice);
    return {};
}

SampleRescale RescaleOf(const TDicom& record) {
    return RescaleOf(CompactRecord(record));
}

SampleRescale RescaleOf(const CompactRecord& record) {
    return {record.pixel_representation == 1, !record.little_endian, record.rescale_slope,
            record.rescale_intercept, record.bits_allocated == 8 ? 1 : 2};
}

void SamplesIntoSlice(const TDicom& record, std::span<const uint8_t> samples, const SeriesGeometry& geometry,
                      float* slice) {
    SamplesIntoSlice(CompactRecord(record), samples, geometry, slice);
}

void SamplesIntoSlice(const CompactRecord& record, std::span<const uint8_t> samples,
                      const SeriesGeometry& geometry, float* slice) {
    // Only the record's own size matters here; the geometry places it.
    SeriesGeometry image = geometry;
    image.rows = record.rows;
    image.columns = record.columns;
    RescaledSamplesIntoSlice(RescaleOf(record), samples.data(), image, slice);
}

void RescaledSamplesIntoSlice(const SampleRescale& rescale, const uint8_t* samples,
                              const SeriesGeometry& geometry, float* slice) {
    // 16-bit and 8-bit samples are stored voxels of types a NIfTI file holds:
    // the loader's row conversion (exact, value x slope + intercept in double,
    // rounded once) reads them. The slice's pages were just mapped and are in
    // the caches, so the floats go there too.
    const bool bytes = rescale.sample_bytes == 1;
    const int16_t type = bytes ? (rescale.is_signed ? kNiftiInt8 : kNiftiUInt8)
                               : (rescale.is_signed ? kNiftiInt16 : kNiftiUInt16);
    const NiftiRowConverter convert = NiftiConverterFor(type, rescale.big_endian, NiftiStores::kCached);
    const auto columns = static_cast<size_t>(geometry.columns);
    const size_t row_bytes = (bytes ? 1 : 2) * columns;
    for (int32_t r = 0; r < geometry.rows; ++r) {
        float* row =
            slice + static_cast<size_t>(r + geometry.pad_rows) * geometry.matrix_x + geometry.pad_cols;
        convert(samples + row_bytes * static_cast<size_t>(r), row, columns, rescale.slope, rescale.intercept);
    }
}

}  // namespace qv::convert

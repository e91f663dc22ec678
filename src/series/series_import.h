// The series import's working parts: which chosen files can go into the
// volume, the square matrix of a series, the order by Instance Number, and
// reading one image into its slice (series_volumes.h: which files the chosen
// volume takes).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dicom/dicom.h"
#include "series/compact_record.h"
#include "series/file_layout.h"
#include "series/native_template.h"
#include "series/slice_geometry.h"
#include "series/template_copy.h"

namespace qv::convert {

// Points the window's record-in-work reference at a fresh record for one file
// and clears it again when the file is done, whatever way the work ends.
class WorkRecord {
public:
    WorkRecord(TDicom*& slot, TComponent* owner) : slot_(slot), record_(owner) { slot_ = &record_; }
    ~WorkRecord() { slot_ = nullptr; }
    WorkRecord(const WorkRecord&) = delete;
    WorkRecord& operator=(const WorkRecord&) = delete;
    TDicom& operator*() { return record_; }
    TDicom* operator->() { return &record_; }

private:
    TDicom*& slot_;
    TDicom record_;
};

// GetFileInfo, with the file's name put in front of the message of a header
// number that does not parse.
void LoadFile(TDicom& record, const std::string& path, dicom::ByteBuffer* image);
void LoadFile(TDicom& record, const std::string& path, std::vector<uint8_t>* image);

// The stored image of a series centred in a square slice: the smaller side is
// padded by half the difference in front (the odd row or column goes behind).
struct SeriesGeometry {
    int32_t rows = 0;
    int32_t columns = 0;
    int32_t matrix_x = 0;  // columns of the slice
    int32_t matrix_y = 0;  // rows of the slice
    int32_t pad_rows = 0;
    int32_t pad_cols = 0;
    friend bool operator==(const SeriesGeometry&, const SeriesGeometry&) = default;
};
SeriesGeometry SquareGeometry(int32_t rows, int32_t columns);

// Why the image of a scanned file cannot go into a slice, or the empty text
// when it can: a file read whole, a DICOM image of 16-bit grey samples, one
// frame, native (uncompressed) pixel data that holds at least Rows x Columns
// samples. image is the file's bytes as GetFileInfo read them.
std::string UnreadableReason(const TDicom& record, std::span<const uint8_t> image);
// The same from the file's meta group and the number of bytes it holds.
std::string UnreadableReason(const TDicom& record, const FileMeta& meta, int64_t file_bytes);

// The reason of a file whose pixel data is compressed in a syntax read only
// by decoding it (series/native_template.h).
inline constexpr const char* kCompressedPixelData = "compressed pixel data";
// Why a compressed template read as its native image cannot go into a
// slice: why it could not be read so, or UnreadableReason of that image.
std::string UnreadableReason(const NativeTemplate& native);
// Whether a file that UnreadableReason gave reason is a compressed (or
// deflated) template to be read as its native image.
bool IsReadAsNative(const TDicom& record, const FileMeta& meta, const std::string& reason);

// The memo line of a chosen file that is left out.
std::string SkippedLine(const std::string& name, const std::string& reason);
inline constexpr const char* kSkippedPrefix = "Skipped: ";

// The memo line when the accepted files carry more than one Series Instance
// UID: they are still read as one volume, but the user should know.
std::string MixedSeriesLine(size_t series_count);
inline constexpr const char* kNotePrefix = "Note: ";

struct AcceptedFile {
    std::string path;
    int32_t instance_number = 0;
    TemplateCopy copy;  // what the survey's read keeps for the writer
};

// A chosen file of the series that was left out although it would have been
// one of its slices: a DICOM image of the accepted files' series and size (or
// of no size said) whose image cannot be read into a slice. What it says of
// its place lets a save find the slices of a volume that no template takes.
struct SkippedSlice {
    std::string path;
    std::string reason;  // as its Skipped line gives it
    int32_t instance_number = 0;
    std::optional<SliceGeometry> geometry;  // none without a usable position, orientation or spacing
};

// What the first pass of an import found: the files that go into the series,
// and what the series takes from the last of them.
struct SeriesSurvey {
    std::vector<AcceptedFile> accepted;        // in the dialog's order
    std::vector<SkippedSlice> skipped_slices;  // in the dialog's order
    SeriesGeometry geometry;                   // of the series' image size
    bool little_endian = false;
    int32_t series_number = 0;
    std::string source;  // the last accepted file, which names the series in messages
    // Skipped lines of the files left out, in the dialog's order, then the
    // note of a mixed series.
    std::vector<std::string> lines;
};

// Loads and scans each chosen file once (each in its own record, held in
// `work` while it is read), keeping a copy of each accepted template. A file that cannot be read (permission,
// missing, a folder, a read error) ends the survey with "NAME: cannot be read: WHY": a series short of one of
// its files must not be written without a word. Files whose image cannot go into a slice are left out with a
// line. The series takes the image size most of the others hold (on a tie, the size of the last of them in
// the dialog's order); files of another size are left out too and do not count as slices.
// Without keep_whole_records each copy keeps only the compact part of its record.
SeriesSurvey SurveySeries(const std::vector<std::string>& files, TDicom*& work, TComponent* owner,
                          bool keep_whole_records = true);

// What the files can supply: the square padding may grow the volume to at
// most this many times the samples its slices' images hold (the longer side
// at most this many times the shorter). Real images stay far below it (a
// 512 x 888 scout is 1.7, a stitched long-leg radiograph 4); beyond it the
// header, not the data, decides the memory (65535 x 1 would pad to 65535 x
// 65535, 16 GiB from 128 KiB of samples).
inline constexpr int64_t kMaxPaddingGrowth = 16;
// A volume of up to this many voxels (64 MiB) is allowed whatever its
// padding: a thin image of a few thousand samples still opens.
inline constexpr int64_t kPaddingFreeVoxels = int64_t{1} << 24;

// The empty text when `slices` slices of the geometry stay within the rule
// above, else a one-line refusal that names the file and the sizes.
std::string PaddingProblem(const std::string& name, const SeriesGeometry& geometry, int32_t slices);

// Ascending Instance Number; files that share a number keep their order.
std::vector<std::string> OrderByInstanceNumber(const std::vector<AcceptedFile>& accepted);
std::vector<const AcceptedFile*> OrderedByInstanceNumber(const std::vector<AcceptedFile>& accepted);

// Reads the image of the scanned file into slice (geometry.matrix_y rows of
// geometry.matrix_x floats), at its padded place, as the exact rescaled
// values raw x slope + intercept. Returns why it cannot, or the empty text.
std::string ReadImageIntoSlice(const TDicom& record, std::span<const uint8_t> image,
                               const SeriesGeometry& geometry, float* slice);

// The same from the image's Rows x Columns samples as stored (a record whose
// image UnreadableReason accepts, of the series' size).
void SamplesIntoSlice(const TDicom& record, std::span<const uint8_t> samples, const SeriesGeometry& geometry,
                      float* slice);
void SamplesIntoSlice(const CompactRecord& record, std::span<const uint8_t> samples,
                      const SeriesGeometry& geometry, float* slice);

// What turns a file's samples into values: their sign, byte order and width,
// and the file's Rescale Slope and Intercept.
struct SampleRescale {
    bool is_signed = false;
    bool big_endian = false;
    double slope = 1.0;
    double intercept = 0.0;
    int32_t sample_bytes = 2;  // 1 for 8 bits allocated
    friend bool operator==(const SampleRescale&, const SampleRescale&) = default;
};
SampleRescale RescaleOf(const TDicom& record);
SampleRescale RescaleOf(const CompactRecord& record);

// SamplesIntoSlice from samples kept apart from their record: geometry.rows
// rows of geometry.columns samples as the file stores them. The one
// conversion of the import, so that a series kept as samples gives the very
// floats an import into floats gives.
void RescaledSamplesIntoSlice(const SampleRescale& rescale, const uint8_t* samples,
                              const SeriesGeometry& geometry, float* slice);

// The samples of a scanned file's image (a span into `image`), or why it
// cannot go into a slice of the series (ReadImageIntoSlice's reasons).
std::string ImageSamples(const TDicom& record, std::span<const uint8_t> image, const SeriesGeometry& geometry,
                         std::span<const uint8_t>& samples);

}  // namespace qv::convert

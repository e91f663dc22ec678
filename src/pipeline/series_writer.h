// The series writer's working part: each new file is its template's bytes
// with five values overwritten in place (Series Number, Series Instance UID,
// Protocol Name, SOP Instance UID and the pixel data) and the file meta
// group's copy of the SOP Instance UID; no length changes, nothing is added.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dicom/dicom.h"
#include "encode/pixel_encode.h"
#include "output/output_file.h"
#include "pipeline/label_patch.h"
#include "pipeline/uid_text.h"
#include "series/file_layout.h"
#include "series/template_copy.h"

namespace qv::convert {

// The square slice the values come from and where the stored image sits in it.
struct SliceFrame {
    int32_t matrix_x = 0;
    int32_t matrix_y = 0;
    int32_t pad_rows = 0;
    int32_t pad_cols = 0;
};

// "X x Y x Z", as the size messages give a volume.
std::string VolumeSizeText(int32_t x, int32_t y, int32_t z);

// The memo line of a slice whose new file is not written.
std::string NotWrittenLine(const std::string& name, const std::string& reason);
inline constexpr const char* kNotWrittenPrefix = "Not written: ";

// The closing memo line of a save: how many files went where
// ("Wrote 24 files to a/New_DICOM", or "... to 2 folders: a/New_DICOM, b/New_DICOM").
std::string WrittenLine(size_t files, const std::vector<std::string>& folders);

inline constexpr const char* kConverted = "Converted";

// The largest series number: the Integer String's range ends there.
inline constexpr int32_t kLargestSeriesNumber = 2147483647;

// Whether text is a whole decimal number too large for a series number
// (which a plain "not a whole number" would misname).
bool IsSeriesNumberBeyondRange(std::string_view text);

// " the largest that fits is 99" for a Series Number value of room
// characters (a number below 10 takes two, "05"), or that none fits.
std::string LargestSeriesNumberText(int64_t room);

class SeriesWriter {
public:
    // Refuses a negative series number (its text would be no Integer String).
    SeriesWriter(std::string uid_root, std::string_view stamp, int32_t series_number, SliceFrame frame,
                 uint64_t seed);

    // The chosen values written beside the writer's own, and the folder the
    // new files go to (New_DICOM unless chosen); before the survey.
    void SetLabels(const SeriesLabels& labels) { labels_ = LabelPatch(labels); }
    const LabelPatch& Labels() const { return labels_; }

    // First pass, for every slice's template in turn: learns the lengths of
    // its Series Number and UID values, and which file it is. Templates that
    // cannot be written are left to WriteSlice to report.
    void Survey(TDicom& record, const std::string& path);
    // The same from what the import kept of the template, rebuilt into image
    // (a buffer reused across slices). False, with nothing learned, when the
    // file is no longer the one read.
    bool SurveyTemplate(const TemplateCopy& copy, dicom::ByteBuffer& image);

    // After the survey, before any file is written: refuses a series text
    // longer than a template's Series Number value and a UID root that leaves
    // too few random digits in the shortest template UID (naming --uid-root and
    // the length there is), and makes the run's Series Instance UID, as long as
    // the shortest template value allows, calling on_digit with the UID after
    // each random digit.
    void Begin(const std::function<void(const std::string& uid)>& on_digit);
    const std::string& SeriesUid() const { return series_uid_; }
    // What became of the templates' own syntaxes, for the memo: under
    // --transfer-syntax keep, the lossy ones written uncompressed.
    std::vector<std::string> SyntaxLines() const;

    // Writes the new file of one slice (values: matrix_y rows of matrix_x)
    // under a temporary name in its opened New_DICOM, with the template's
    // permission bits; without outputs, only finds whether it could. Returns
    // the empty text, or why no file was (or could be) written.
    // With a tally, adds what became of the slice's values to it.
    std::string WriteSlice(TDicom& record, const std::string& path, const SliceValues& values,
                           OutputBatch* outputs, ValueTally* tally = nullptr);
    // The same from what the import kept of the template (see SurveyTemplate);
    // nothing, with nothing written, when the file is no longer the one read.
    std::optional<std::string> WriteTemplate(const TemplateCopy& copy, dicom::ByteBuffer& image,
                                             const SliceValues& values, OutputBatch* outputs,
                                             ValueTally* tally = nullptr);

    // Patches the image of a loaded template in memory; the empty text or why
    // not. Refuses a template whose samples are not 8 to 16 value bits from
    // bit 0 up (Bits Stored, High Bit); values are clamped to what those bits hold.
    std::string Patch(const CompactRecord& record, std::span<uint8_t> image, const SliceValues& values,
                      ValueTally* tally = nullptr);

private:
    void SurveyImage(const CompactRecord& record, const std::string& path, Bytes image);
    std::string WriteImage(const CompactRecord& record, const std::string& path, std::span<uint8_t> image,
                           const SliceValues& values, OutputBatch* outputs, ValueTally* tally);
    // Patch without the samples: the empty text or why the template cannot be written.
    std::string PatchHeader(const CompactRecord& record, std::span<uint8_t> image);
    // Stages the patched image whole, or as write_pieces makes it when given
    // (encoding its samples, also when the file is not written).
    std::string StageImage(const std::string& path, std::span<const uint8_t> image,
                           const std::function<void(const OutputBatch::PieceWriter&)>& write_pieces,
                           OutputBatch* outputs);
    std::string NewInstanceUid(size_t length);

    std::string series_text_;
    // Under --transfer-syntax keep: new files of lossy templates written
    // uncompressed, and the names of those syntaxes.
    size_t lossy_uncompressed_ = 0;
    std::set<std::string> lossy_syntaxes_;
    SliceFrame frame_;
    PieceRoom pieces_;  // the encoded samples on their way to a file
    LabelPatch labels_;
    UidMaker uids_;
    std::string series_uid_;
    size_t series_uid_length_ = kMaxUidLength + 1;  // the shortest template value seen
    size_t shortest_uid_ = kMaxUidLength + 1;       // of every UID the run writes
    std::string shortest_uid_template_;
    bool series_uid_seen_ = false;
    int64_t series_number_room_ = -1;  // the shortest Series Number value seen
    std::string series_number_template_;
    std::unordered_set<size_t> used_uids_;  // hashes of the UIDs made, a few bytes each
    std::unordered_set<std::string> outputs_;
    // Device and inode of every template of the run, sorted by Begin: no
    // output may replace one.
    std::vector<std::pair<uint64_t, uint64_t>> templates_;
};

}  // namespace qv::convert

/*
 * Makes the new files of a series from its templates: each template's bytes are patched in place
 * at unchanged length, given the slice's samples and handed to an OutputBatch. The work has three
 * phases in a fixed order. The survey notes each template's file identity and the least room its
 * Series Number and UIDs offer; Begin sorts the identities, throws when the new number, labels or
 * UIDs cannot fit and makes the one Series Instance UID; the writes then rely on both results.
 * Trouble with a single slice comes back as a reason text, empty when there is none, so the caller
 * can go on to the next slice.
 */
#include "pipeline/series_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "encode/pixel_encode.h"
#include "output/output_file.h"
#include "series/file_layout.h"
#include "series/native_template.h"
#include "series/series_import.h"
#include "ui/runtime.h"

namespace qv::convert {
namespace {

// Group and element, in the order ValueLengthAt takes them.
constexpr uint16_t kSeriesNumber[2] = {0x0020, 0x0011};
constexpr uint16_t kProtocolName[2] = {0x0018, 0x1030};

// The bits of a sample that hold its value: Bits Stored, or all 16 when the
// template does not say.
int32_t ValueBits(const CompactRecord& record) {
    // The fallback is Bits Allocated, so a template that gives no Bits Stored counts as 8 bits
    // when it allocates 8, and as 16 when it allocates 16.
    return record.bits_stored != 0 ? record.bits_stored : record.bits_allocated;
}

// Samples are written as 1 to 16 value bits from bit 0 up, sign-extended to
// the 8 or 16 bits allocated; a template that places them otherwise is not
// written. A High Bit of 0 counts as not given.
std::string SampleBitsProblem(const CompactRecord& record) {
    const int32_t bits = ValueBits(record);
    if (record.bits_allocated != 8 && record.bits_allocated != 16)
        return "its Bits Allocated " + IntToStr(record.bits_allocated) + " is not 8 or 16";
    // Bits Allocated is 8 or 16 by now, so an absent Bits Stored passes through the fallback; 12
    // bits stored in 8 allocated is refused.
    if (bits < 1 || bits > record.bits_allocated) {
        return "its Bits Stored " + IntToStr(bits) + " is not 1 to " + IntToStr(record.bits_allocated) +
               " within Bits Allocated " + IntToStr(record.bits_allocated);
    }
    // With 12 bits stored the High Bit must be 11. A High Bit of 15 would put the value in bits 4
    // to 15, where the encoder does not write it.
    if (record.high_bit != 0 && record.high_bit != bits - 1) {
        return "its High Bit " + IntToStr(record.high_bit) + " is not Bits Stored - 1 (" +
               IntToStr(bits - 1) + "); only samples that start at bit 0 are written";
    }
    return {};
}

// Why a loaded template cannot receive a slice, or the empty text. A kept
// copy's record passed UnreadableReason when its file was surveyed, and its
// image is that file's bytes again: the rest is checked here.
std::string TemplateProblem(const CompactRecord& record, Bytes image, const SliceFrame& frame) {
    // The record's positions are offsets into this image, so they hold only when the image has
    // exactly the length the record was made for.
    if (record.file_size < 0 || static_cast<int64_t>(image.size()) != record.file_size)
        return "cannot be read";
    if (std::string reason = SampleBitsProblem(record); !reason.empty()) return reason;
    const SeriesGeometry g = SquareGeometry(record.rows, record.columns);
    // The padding is compared as well as the matrix, because the encoder is given the frame's
    // padding together with the template's own rows and columns.
    if (g.matrix_x != frame.matrix_x || g.matrix_y != frame.matrix_y || g.pad_rows != frame.pad_rows ||
        g.pad_cols != frame.pad_cols) {
        return "image size " + IntToStr(record.rows) + " x " + IntToStr(record.columns) +
               " does not fit the series' " + IntToStr(frame.matrix_y) + " x " + IntToStr(frame.matrix_x) +
               " slices";
    }
    return {};
}

// The same for a template read whole just now.
std::string TemplateProblem(const TDicom& record, Bytes image, const SliceFrame& frame) {
    if (record.FileSize < 0 || static_cast<int64_t>(image.size()) != record.FileSize) return "cannot be read";
    // UnreadableReason has to come first: the compact check below takes it as passed, and it needs
    // the full record, which the compact one no longer is.
    if (std::string reason = UnreadableReason(record, image); !reason.empty()) return reason;
    return TemplateProblem(CompactRecord(record), image, frame);
}

// Callers read a negative result as no usable length: the survey passes over it, PatchHeader
// refuses the Series Number, and for the Protocol Name it falls back on the recorded length.
int64_t ValueLength(const CompactRecord& record, Bytes image, int32_t offset, const uint16_t (&tag)[2]) {
    return ValueLengthAt(image, offset, tag[0], tag[1], record.little_endian, record.implicit_vr);
}

// Writes text and then fill bytes up to length bytes from offset, never past the image.
void Put(std::span<uint8_t> image, int64_t offset, std::string_view text, int64_t length, char fill) {
    if (offset < 0) return;
    // The field's length in the file is kept, so "05" in a field of 4 becomes "05" and two fill
    // bytes. A text longer than the field is cut without notice, which is why callers settle the
    // room beforehand.
    const int64_t end = std::min<int64_t>(offset + length, static_cast<int64_t>(image.size()));
    for (int64_t i = offset; i < end; ++i) {
        const auto k = static_cast<size_t>(i - offset);
        image[static_cast<size_t>(i)] = static_cast<uint8_t>(k < text.size() ? text[k] : fill);
    }
}

// The length of the one new UID that goes into a file's SOP Instance UID and
// the file meta group's copy of it: the shorter of the two, or the one there is.
int64_t InstanceUidRoom(const CompactRecord& record, Bytes image, int64_t& meta_room, ValueSpan& meta_value) {
    meta_value = ReadFileMeta(image).media_storage_sop_instance_uid;
    meta_room = TextLength(image, meta_value);
    const int64_t sop_room =
        record.sop_instance_uid_pos > 0 ? static_cast<int64_t>(record.sop_instance_uid_length) : 0;
    // A SOP Instance UID of 64 characters with a meta copy of 58 gives 58. Both places then
    // receive the same UID, and the longer one is filled up.
    if (sop_room > 0 && meta_room > 0) return std::min(sop_room, meta_room);
    // A UID that is absent has a room of 0, so the larger is the one that exists; with neither,
    // the result is 0 and no UID is made.
    return std::max(sop_room, meta_room);
}

// Samples up to this size go into the new file with the rest of it; larger
// ones a piece at a time.
constexpr int64_t kSamplesWrittenWhole = 4 * kPieceBytes;

// How the template stores its samples.
SampleFormat FormatOf(const CompactRecord& record) {
    // In DICOM a Pixel Representation of 1 means two's complement samples and 0 means unsigned
    // ones.
    return {record.rescale_slope, record.rescale_intercept, record.pixel_representation == 1,
            record.little_endian, ValueBits(record),        record.bits_allocated};
}

// Device and inode of an existing file; none when there is no such file.
std::optional<std::pair<uint64_t, uint64_t>> FileIdentity(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so two paths that lead to one file give the same pair. The test
    // against overwriting a template depends on this.
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return std::pair<uint64_t, uint64_t>{info.st_dev, info.st_ino};
}

}  // namespace

std::string VolumeSizeText(int32_t x, int32_t y, int32_t z) {
    return IntToStr(x) + " x " + IntToStr(y) + " x " + IntToStr(z);
}

std::string NotWrittenLine(const std::string& name, const std::string& reason) {
    return kNotWrittenPrefix + name + " (" + reason + ")";
}

std::string WrittenLine(size_t files, const std::vector<std::string>& folders) {
    std::string line = "Wrote " + IntToStr(int64_t(files)) + (files == 1 ? " file to " : " files to ");
    // One folder reads "Wrote 3 files to A"; two read "Wrote 3 files to 2 folders: A, B".
    if (folders.size() != 1) line += IntToStr(int64_t(folders.size())) + " folders: ";
    for (size_t i = 0; i < folders.size(); ++i) line += (i > 0 ? ", " : "") + folders[i];
    return line;
}

// Compares the number as text, so that a run of digits too long for an integer type can still be
// judged.
bool IsSeriesNumberBeyondRange(std::string_view text) {
    size_t first = text.find_first_not_of(' ');
    if (first != std::string_view::npos && text[first] == '+') ++first;
    if (first == std::string_view::npos || first >= text.size()) return false;
    const std::string_view digits = text.substr(first);
    // False here means only that the text is not a plain number too large. A minus sign, a letter
    // or a trailing space ends here too, and the caller has to deal with such text by itself.
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
    // Leading zeros go first, since the comparison below counts digits. A text of zeros alone
    // becomes empty, find_first_not_of giving npos and min turning that into the full length.
    const std::string_view significant =
        digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    const std::string largest = std::to_string(kLargestSeriesNumber);
    // More digits means a larger number, and with equally many digits the text order is the
    // numeric order: "0100" becomes "100" and beats "99" by its length.
    return significant.size() > largest.size() ||
           (significant.size() == largest.size() && significant > largest);
}

std::string LargestSeriesNumberText(int64_t room) {
    if (room < 2) return "too few for any series number (each takes at least two, as 05)";
    // From ten characters on, the range of the number is the limit and no longer the room; below
    // that the answer is all nines, so a room of 4 gives 9999.
    if (room >= 10) return "the largest that fits is " + IntToStr(int64_t{kLargestSeriesNumber});
    return "the largest that fits is " + std::string(static_cast<size_t>(room), '9');
}

// uids_ is built from series_text_, and members are initialised in the order the class declares
// them, so series_text_ must stay declared before uids_.
SeriesWriter::SeriesWriter(std::string uid_root, std::string_view stamp, int32_t series_number,
                           SliceFrame frame, uint64_t seed)
    : series_text_(SeriesText(series_number)),
      frame_(frame),
      uids_(std::move(uid_root), stamp, series_text_, seed) {
    if (series_number < 0)
        throw std::invalid_argument("the new series number must be 0 or more, not " +
                                    IntToStr(series_number));
}

void SeriesWriter::Survey(TDicom& record, const std::string& path) {
    if (path.empty()) return;
    // The identity is noted before the file is loaded, so a template that later proves unfit is
    // still protected from being overwritten.
    if (const auto identity = FileIdentity(path)) templates_.push_back(*identity);
    dicom::ByteBuffer image;
    LoadFile(record, path, &image);
    // A template with a problem adds no limits and raises no error here; WriteSlice makes the same
    // check and returns the reason for that slice.
    if (TemplateProblem(record, image, frame_).empty()) SurveyImage(CompactRecord(record), path, image);
}

// Here the identity comes from the copy's stamp and not from the path as it is now. False means
// that the copy could not be rebuilt; its limits are then not taken into account.
bool SeriesWriter::SurveyTemplate(const TemplateCopy& copy, dicom::ByteBuffer& image) {
    templates_.push_back({copy.stamp.device, copy.stamp.inode});
    if (!copy.Rebuild(image)) return false;
    SurveyImage(copy.record.Compact(), copy.path, image);
    return true;
}

void SeriesWriter::SurveyImage(const CompactRecord& record, const std::string& path, Bytes image) {
    // SurveyTemplate comes here without having checked the frame, so the check belongs here,
    // although Survey has already made it.
    if (!TemplateProblem(record, image, frame_).empty()) return;
    labels_.Survey(record, image, path);
    if (record.series_number_pos > 0) {
        const int64_t room = ValueLength(record, image, record.series_number_pos, kSeriesNumber);
        // A negative room stands for none seen yet. Rooms of 4, 2 and 6 leave 2, and the template
        // that set it is remembered for Begin's message.
        if (room >= 0 && (series_number_room_ < 0 || room < series_number_room_)) {
            series_number_room_ = room;
            series_number_template_ = path;
        }
    }
    if (record.series_instance_uid_pos > 0) {
        series_uid_seen_ = true;
        series_uid_length_ = std::min(series_uid_length_, record.series_instance_uid_length);
        // A length of 0 is kept out of shortest_uid_ but stays in series_uid_length_, so Begin
        // still asks for a UID of that length and throws if none can be made.
        if (series_uid_length_ < shortest_uid_ && series_uid_length_ > 0) {
            shortest_uid_ = series_uid_length_;
            shortest_uid_template_ = path;
        }
    }
    int64_t meta_room = 0;
    ValueSpan meta_value;
    const int64_t instance_room = InstanceUidRoom(record, image, meta_room, meta_value);
    // shortest_uid_ covers Series and SOP Instance UIDs together, because one root has to leave
    // enough random digits in both kinds.
    if (instance_room > 0 && static_cast<size_t>(instance_room) < shortest_uid_) {
        shortest_uid_ = static_cast<size_t>(instance_room);
        shortest_uid_template_ = path;
    }
}

void SeriesWriter::Begin(const std::function<void(const std::string& uid)>& on_digit) {
    // StageImage looks identities up by binary search, so the list must be sorted before the first
    // write and no template surveyed after this.
    std::sort(templates_.begin(), templates_.end());
    if (series_number_room_ >= 0 && static_cast<int64_t>(series_text_.size()) > series_number_room_) {
        throw std::runtime_error("the series number " + series_text_ +
                                 " does not fit: the Series Number of " + series_number_template_ +
                                 " holds " + IntToStr(series_number_room_) +
                                 (series_number_room_ == 1 ? " character; " : " characters; ") +
                                 LargestSeriesNumberText(series_number_room_));
    }
    if (std::string refusal = labels_.Refusal(); !refusal.empty()) throw std::runtime_error(refusal);
    // The length is judged in two steps so that the advice fits: this one refuses when even the
    // shortest root leaves too few digits, the next when a shorter root would help. A
    // shortest_uid_ above kMaxUidLength sets no limit.
    if (shortest_uid_ <= kMaxUidLength && !uids_.FitTo(shortest_uid_) &&
        UidMaker::LongestRootFor(shortest_uid_) < kShortestUidRoot.size()) {
        // No root would do: the template's UID is too short for the random digits alone.
        throw std::runtime_error(
            "the UIDs of " + IntToStr(int64_t(shortest_uid_)) + " characters of " + shortest_uid_template_ +
            " are too short for any UID root: a new UID keeps its template's length, and " +
            IntToStr(int64_t(kMinRandomDigits)) + " random digits after the shortest root (\"" +
            std::string(kShortestUidRoot) + "\") need " +
            IntToStr(int64_t(kShortestUidRoot.size() + kMinRandomDigits)) + " characters; nothing written");
    }
    if (shortest_uid_ <= kMaxUidLength && !uids_.FitTo(shortest_uid_)) {
        // The sizes are unsigned, so the plain difference would wrap round: a root of 26
        // characters in a UID of 20 must read as 0 characters left.
        const size_t room = shortest_uid_ > uids_.Root().size() ? shortest_uid_ - uids_.Root().size() : 0;
        throw std::runtime_error("the UID root " + uids_.Root() + " leaves " + IntToStr(int64_t(room)) +
                                 " characters for random digits in the UIDs of " +
                                 IntToStr(int64_t(shortest_uid_)) + " characters of " +
                                 shortest_uid_template_ + ", and a new UID needs " +
                                 IntToStr(int64_t(kMinRandomDigits)) + "; choose a UID root of at most " +
                                 IntToStr(int64_t(UidMaker::LongestRootFor(shortest_uid_))) +
                                 " characters (--uid-root or QUORVANE_UID_ROOT); nothing written");
    }
    // When no surveyed template has a Series Instance UID none is made, and series_uid_ stays
    // empty; PatchHeader then refuses a template that does have one.
    if (!series_uid_seen_) return;
    series_uid_ = uids_.Make(series_uid_length_, on_digit);
    if (series_uid_.empty()) {
        throw std::runtime_error("the templates' Series Instance UID of " +
                                 IntToStr(int64_t(series_uid_length_)) +
                                 " characters is too short for a new UID under the root " + uids_.Root());
    }
    // The series UID joins the used ones so that no SOP Instance UID can be equal to it.
    used_uids_.insert(std::hash<std::string>{}(series_uid_));
}

std::string SeriesWriter::NewInstanceUid(size_t length) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string uid = uids_.Make(length);
        // An empty UID means that the length leaves no room, which another attempt would not
        // change. The caller treats it like the empty text after 1000 repeats.
        if (uid.empty()) return uid;
        // A hash met before may be a UID made before: another is made.
        if (used_uids_.insert(std::hash<std::string>{}(uid)).second) return uid;
    }
    return {};
}

std::string SeriesWriter::Patch(const CompactRecord& record, std::span<uint8_t> image,
                                const SliceValues& values, ValueTally* tally) {
    // The header goes first: if it is refused, no sample is encoded and the tally stays as it was.
    if (std::string reason = PatchHeader(record, image); !reason.empty()) return reason;
    EncodeSamples(values, frame_.matrix_x, frame_.pad_rows, frame_.pad_cols, record.rows, record.columns,
                  FormatOf(record), image.data() + record.pixel_data_pos, tally);
    return {};
}

std::string SeriesWriter::PatchHeader(const CompactRecord& record, std::span<uint8_t> image) {
    if (std::string problem = TemplateProblem(record, image, frame_); !problem.empty()) return problem;

    // Every length is settled before the first byte changes.
    int64_t number_room = -1;
    if (record.series_number_pos > 0) {
        number_room = ValueLength(record, image, record.series_number_pos, kSeriesNumber);
        // A length that could not be read is -1 and fails this test as well, so a Series Number is
        // written only where its room is known.
        if (number_room < static_cast<int64_t>(series_text_.size()))
            return "its Series Number value is too short for " + series_text_;
    }
    const size_t series_uid_room = record.series_instance_uid_length;
    // Begin made the UID as long as the shortest one surveyed, so it fits every surveyed template;
    // one with less room is not what the survey saw.
    if (record.series_instance_uid_pos > 0 && (series_uid_.empty() || series_uid_room < series_uid_.size()))
        return "its Series Instance UID changed during the run";
    int64_t protocol_room = static_cast<int64_t>(record.protocol_name_length);
    if (record.protocol_name_pos > 0) {
        const int64_t value = ValueLength(record, image, record.protocol_name_pos, kProtocolName);
        // The smaller of the recorded length and the one read from the image is used, so the fill
        // cannot run beyond either.
        if (value >= 0) protocol_room = std::min(protocol_room, value);
    }

    // The SOP Instance UID and its copy in the file meta group get one new UID
    // that fits both.
    int64_t meta_room = 0;
    ValueSpan meta_value;
    const int64_t uid_length = InstanceUidRoom(record, image, meta_room, meta_value);
    // InstanceUidRoom returns only the length both places share; the SOP field's own length is
    // still needed to fill it to its end.
    const int64_t sop_room =
        record.sop_instance_uid_pos > 0 ? static_cast<int64_t>(record.sop_instance_uid_length) : 0;
    std::string sop_uid;
    if (uid_length > 0) {
        sop_uid = NewInstanceUid(static_cast<size_t>(std::min<int64_t>(uid_length, kMaxUidLength)));
        if (sop_uid.empty()) {
            return "its SOP Instance UID of " + IntToStr(uid_length) +
                   " characters has no room for a new unique UID";
        }
    }

    // The labels are the last step that can refuse, so they come before the writes below, none of
    // which can fail.
    if (std::string reason = labels_.Patch(record, image); !reason.empty()) return reason;
    // DICOM pads text with spaces and UIDs with zero bytes, hence the two fill characters. As
    // every value keeps its length, no later offset in the record moves.
    if (number_room >= 0) Put(image, record.series_number_pos, series_text_, number_room, ' ');
    if (record.series_instance_uid_pos > 0)
        Put(image, record.series_instance_uid_pos, series_uid_, static_cast<int64_t>(series_uid_room), '\0');
    if (record.protocol_name_pos > 0) {
        const std::string_view converted(kConverted);
        // At most nine characters of kConverted go in, fewer when the field is shorter, and spaces
        // take the rest.
        Put(image, record.protocol_name_pos,
            converted.substr(0, static_cast<size_t>(std::min<int64_t>(protocol_room, 9))), protocol_room,
            ' ');
    }
    if (sop_room > 0) Put(image, record.sop_instance_uid_pos, sop_uid, sop_room, '\0');
    if (meta_room > 0) Put(image, meta_value.offset, sop_uid, meta_room, '\0');
    return {};
}

std::string SeriesWriter::WriteSlice(TDicom& record, const std::string& path, const SliceValues& values,
                                     OutputBatch* outputs, ValueTally* tally) {
    if (path.empty()) return "no template file";
    dicom::ByteBuffer image;
    try {
        LoadFile(record, path, &image);
    } catch (const EConvertError& error) {
        // Only EConvertError becomes a reason for this slice; other exceptions leave the method
        // and end the caller's loop unless it catches them.
        return error.what();
    }
    if (std::string problem = TemplateProblem(record, image, frame_); !problem.empty()) return problem;
    return WriteImage(CompactRecord(record), path, image, values, outputs, tally);
}

// The result has three meanings: nullopt when the copy could not be rebuilt, an empty text when
// the slice went through, and otherwise the reason it did not.
std::optional<std::string> SeriesWriter::WriteTemplate(const TemplateCopy& copy, dicom::ByteBuffer& image,
                                                       const SliceValues& values, OutputBatch* outputs,
                                                       ValueTally* tally) {
    if (!copy.Rebuild(image)) return std::nullopt;
    const CompactRecord& record = copy.record.Compact();
    // A deflated template skips this block: it is written from the rebuilt image, uncompressed,
    // and is not counted among the lossy ones.
    if (labels_.Labels().keep_transfer_syntax && copy.compressed && !copy.compressed->deflated) {
        if (IsWritableSyntax(copy.compressed->transfer_syntax)) {
            // Encoded in place, then compressed again as the template was.
            if (std::string reason = Patch(record, image, values, tally); !reason.empty()) return reason;
            dicom::ByteBuffer compressed;
            // Compression works on the patched image, so the samples and header must be in place
            // first; the result is a whole file and is staged without pieces.
            if (std::string problem =
                    CompressedImage(image, record.pixel_data_pos, *copy.compressed, compressed);
                !problem.empty())
                return problem;
            return StageImage(copy.path, compressed, {}, outputs);
        }
        // A processed volume is never compressed lossily: written uncompressed, and said.
        ++lossy_uncompressed_;
        lossy_syntaxes_.insert(SyntaxName(copy.compressed->transfer_syntax));
    }
    // A small image is encoded where it lies in the buffer, which stays in
    // the cache from file to file, and written in one go: fewer writes.
    if (SampleBytes(record) <= kSamplesWrittenWhole)
        return WriteImage(record, copy.path, image, values, outputs, tally);
    // On this path only the header changes in the buffer; the samples are encoded and counted
    // later, while StageImage runs write_pieces.
    if (std::string reason = PatchHeader(record, image); !reason.empty()) return reason;
    // The samples go straight from the encoder to the file, a piece at a
    // time; the buffer's room for them is never touched.
    const auto samples_at = static_cast<size_t>(record.pixel_data_pos);
    // The file is three runs: the bytes before the samples, the samples, and what follows them.
    // With samples at byte 2000 and 8388608 bytes of them, the last run starts at 8390608.
    const size_t samples_end = samples_at + static_cast<size_t>(SampleBytes(record));
    // The lambda holds references to the locals and parameters here, so it has to be run before
    // this method returns. It also uses the writer's own pieces_ buffer, so two slices cannot be
    // encoded through one writer at the same time.
    const auto write_pieces = [&](const OutputBatch::PieceWriter& write) {
        write(std::span<const uint8_t>(image).first(samples_at));
        EncodeSamplesInPieces(values, frame_.matrix_x, frame_.pad_rows, frame_.pad_cols, record.rows,
                              record.columns, FormatOf(record), pieces_, write, tally);
        write(std::span<const uint8_t>(image).subspan(samples_end));
    };
    return StageImage(copy.path, image, write_pieces, outputs);
}

std::vector<std::string> SeriesWriter::SyntaxLines() const {
    if (lossy_uncompressed_ == 0) return {};
    std::string names;
    // Templates are counted one by one but each syntax is named once, so 40 templates of one
    // syntax give the count 40 and a single name.
    for (const std::string& name : lossy_syntaxes_) names += (names.empty() ? "" : ", ") + name;
    return {"Note: " + IntToStr(int64_t(lossy_uncompressed_)) +
            (lossy_uncompressed_ == 1 ? " template is" : " templates are") + " in a lossy syntax (" + names +
            "): written uncompressed, since a processed volume is never compressed lossily"};
}

std::string SeriesWriter::WriteImage(const CompactRecord& record, const std::string& path,
                                     std::span<uint8_t> image, const SliceValues& values,
                                     OutputBatch* outputs, ValueTally* tally) {
    if (std::string reason = Patch(record, image, values, tally); !reason.empty()) return reason;
    return StageImage(path, image, {}, outputs);
}

std::string SeriesWriter::StageImage(const std::string& path, std::span<const uint8_t> image,
                                     const std::function<void(const OutputBatch::PieceWriter&)>& write_pieces,
                                     OutputBatch* outputs) {
    // A file not written still has its values encoded and counted.
    const auto unwritten = [&write_pieces](std::string reason) {
        // The pieces are thrown away and only the tally remains. An image without write_pieces was
        // already encoded and counted by Patch.
        if (write_pieces) write_pieces([](std::span<const uint8_t>) { return true; });
        return reason;
    };
    const std::string output = OutputPath(path, labels_.Labels().output_folder);
    // The name is taken from here on, even if a later step refuses the file, so a second slice
    // with the same output path is turned away in a run without outputs too.
    if (!outputs_.insert(output).second)
        return unwritten(output + " is already the new file of another slice");
    // A template of this run (a folder given with its own New_DICOM, or a
    // New_DICOM that links back to its folder) is never replaced.
    const std::pair<uint64_t, uint64_t> identity =
        outputs ? outputs->IdentityAt(output)
                : FileIdentity(output).value_or(std::pair<uint64_t, uint64_t>{});
    // Without outputs, a path where no file exists compares as {0, 0}. The search needs the order
    // that Begin gave the list.
    if (std::binary_search(templates_.begin(), templates_.end(), identity))
        return unwritten(output + " is a template of this series");
    // With no batch this is a trial run: the values are encoded and counted, nothing is written,
    // and the empty text reports success.
    if (!outputs) return unwritten({});
    // The new file is no more open than its template.
    struct stat template_info {};
    // If the template can no longer be found, the new file is readable and writable by its owner
    // alone.
    const mode_t mode = ::stat(path.c_str(), &template_info) == 0 ? template_info.st_mode : mode_t{0600};
    // Without write_pieces the image is the complete file. With it, the image's sample bytes are
    // stale and the content comes from the pieces alone.
    if (!write_pieces) return outputs->Stage(output, image, mode);
    return outputs->Stage(output, write_pieces, mode);
}

}  // namespace qv::convert

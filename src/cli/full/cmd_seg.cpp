// quorvane seg: a label map written as one DICOM Segmentation object of its
// series. The label map is placed on the series' grid by the same steps as
// convert and refused by the same rules; each label present becomes a
// segment, with a frame for each slice that holds it.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/argument_reader.h"
#include "cli/command_errors.h"
#include "cli/commands.h"
#include "cli/full/send_report.h"
#include "cli/interrupt_cleanup.h"
#include "cli/network_options.h"
#include "cli/option_values.h"
#include "cli/terminal_text.h"
#include "net/dicom_send.h"
#include "nifti/nifti_geometry.h"
#include "nifti/nifti_reader.h"
#include "output/output_file.h"
#include "pipeline/dicom_arguments.h"
#include "pipeline/save_plan.h"
#include "pipeline/series_beside.h"
#include "pipeline/series_pipeline.h"
#include "pipeline/uid_root.h"
#include "pipeline/uid_text.h"
#include "seg/seg_frames.h"
#include "seg/seg_labels.h"
#include "seg/seg_outside.h"
#include "seg/seg_writer.h"
#include "ui/runtime.h"

namespace qv::cli {
namespace {

constexpr const char* kSegUsage =
    "usage: quorvane seg --nifti LABELS [OPTION...] DICOM...\n"
    "Writes a label map as one DICOM Segmentation object of the series: each label value other than 0\n"
    "becomes a segment, with a frame for each slice that holds it. The label map is placed on the\n"
    "series' grid as convert places a volume. The object goes to a folder SEG beside the series (the\n"
    "folder of its first slice) unless --output names the file. A DICOM argument is a file, or a folder\n"
    "standing for the regular files directly in it.\n"
    "\n"
    "Options:\n"
    "  --nifti FILE               the label map: .nii, .nii.gz, or either file of a .hdr/.img pair\n"
    "  --nifti-volume T           volume T (from 1) of a 4-D label map (required for one)\n"
    "  --labels FILE.json         each label's name, colour and codes (default: \"Segment N\", a distinct\n"
    "                             colour, a generic tissue)\n"
    "  --output FILE.dcm          write the object to FILE.dcm instead of SEG/Segmentation_N.dcm\n"
    "  --series-number N          the new series' number (default: the series' plus 50, or the next\n"
    "                             above it that no series in a folder beside the series has)\n"
    "  --series-description TEXT  the new series' description (default: Segmentation)\n"
    "  --target-volume T          the volume of the series the labels belong to, from 1 (default 1)\n"
    "  --total-volume N           the number of volumes the series holds (default 1)\n"
    "  --uid-root ROOT            the root of the new UIDs (default: $QUORVANE_UID_ROOT, else 2.25.)\n"
    "  --geometry auto|ignore     place the label map on the series' grid by geometry (auto, the default)\n"
    "                             or take it as loaded, as convert does\n"
    "  --allow-partial            write the slices that have a template when skipped files leave others\n"
    "                             of the label map without one (refused otherwise)\n"
    "  -q, --quiet                print only warnings, errors and the summary (the Segments and Wrote "
    "lines)\n"
    "  --send AE@HOST:PORT        send the object to this PACS once it is written\n"
    "  -h, --help                 show this help\n";

// After the options, the labels file.
constexpr const char* kSegUsageNotes =
    "\n"
    "The labels file is a JSON object by label value, e.g.\n"
    "  {\"1\": {\"name\": \"Liver\", \"color\": [221, 130, 101],\n"
    "         \"category\": {\"code\": \"123037004\", \"scheme\": \"SCT\", \"meaning\": \"Anatomical "
    "Structure\"},\n"
    "         \"type\": {\"code\": \"10200004\", \"scheme\": \"SCT\", \"meaning\": \"Liver\"},\n"
    "         \"algorithm\": {\"type\": \"AUTOMATIC\", \"name\": \"nnU-Net\"}},\n"
    "   \"2\": \"Spleen\"}\n"
    "Any field of a label's object may be left out. \"algorithm\" goes in the object of each label it\n"
    "describes, beside \"name\": how that segment was made, MANUAL (the default), SEMIAUTOMATIC or\n"
    "AUTOMATIC, the last two with the algorithm's \"name\".\n";

// The options of the send follow --send among the others, in this help's
// columns.
void PrintSegUsage(std::FILE* out) {
    std::fputs(UsageWithNetworkOptions(kSegUsage, 2).c_str(), out);
    std::fputs(kSegUsageNotes, out);
}

// The command line as given. An unset optional means that the option was absent, which Seg must be
// able to tell from a default given explicitly. `network` holds the raw network arguments; `send`
// is set from them after they are checked, and its presence is what makes Seg send.
struct Options {
    std::optional<std::string> nifti;
    std::optional<int32_t> nifti_volume;
    std::optional<std::string> labels;
    std::optional<std::string> output;
    std::optional<std::string> series_number;
    std::optional<std::string> series_description;
    std::optional<std::string> target_volume;
    std::optional<std::string> total_volume;
    std::optional<std::string> uid_root;
    std::optional<std::string> geometry;
    std::vector<std::string> dicom;
    bool help = false;
    bool quiet = false;
    bool allow_partial = false;
    NetworkArguments network;
    std::optional<NetworkSettings> send;
};

// Reads a number from 1 on or throws a UsageError. Text that is no number and a number below 1
// both fall through to the same throw: "x" raises EConvertError, which is swallowed, and "0" fails
// the condition.
int32_t PositiveNumber(const std::string& option, const std::string& text) {
    try {
        if (const int32_t number = StrToInt(text); number >= 1) return number;
    } catch (const EConvertError&) {
    }
    throw UsageError(option + " needs a number from 1 on, not '" + text + "'");
}

// A Long String: at most 64 characters, no backslash or control character.
void CheckDescription(const std::string& text) {
    // size() counts bytes, which equals the number of characters for any text that gets through,
    // since the last loop refuses everything beyond ASCII.
    if (text.size() > 64) throw UsageError("--series-description is longer than 64 characters");
    for (const char c : text)
        if (c == '\\' || static_cast<unsigned char>(c) < 0x20)
            throw UsageError("--series-description may not hold a backslash or control character");
    // The casts to unsigned char matter in both loops: where char is signed, a byte from 0x80 on
    // is negative, so the first loop would take it for a control character and this message would
    // not be reached.
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            throw UsageError(
                "--series-description holds characters beyond ASCII, which it cannot carry here");
}

// Registers a destination for each option, lets Read fill them, then checks what can be judged
// from the arguments alone. Whatever needs the files is left to Seg, so a mistake found here costs
// no reading.
Options ParseOptions(int argc, char** argv) {
    Options options;
    ArgumentReader reader(OptionSyntax::kWithEquals);
    reader.Names(options.dicom);
    reader.Flag({"-h", "--help"}, options.help);
    reader.Flag({"-q", "--quiet"}, options.quiet);
    reader.Flag({"--allow-partial"}, options.allow_partial);
    reader.Value("--nifti", options.nifti);
    reader.Value("--nifti-volume", [&](const std::string& text) {
        options.nifti_volume = PositiveNumber("--nifti-volume", text);
    });
    reader.Value("--labels", options.labels);
    reader.Value("--output", options.output);
    reader.Value("--series-number", options.series_number);
    reader.Value("--series-description", options.series_description);
    reader.Value("--target-volume", options.target_volume);
    reader.Value("--total-volume", options.total_volume);
    reader.Value("--uid-root", options.uid_root);
    reader.Value("--geometry", options.geometry);
    AddNetworkOptions(reader, options.network, "--send");
    reader.Read(argc, argv);
    // Must come before the checks for required arguments, or "quorvane seg --help" would be
    // refused for lack of a label map.
    if (options.help) return options;
    if (!options.nifti) throw UsageError("no label map given: --nifti LABELS.nii");
    if (options.dicom.empty()) throw UsageError("no DICOM file or folder given");
    if (options.series_number) CheckSeriesNumberOption(*options.series_number);
    if (options.geometry) CheckGeometryOption(*options.geometry);
    if (options.series_description) CheckDescription(*options.series_description);
    // Called for the exception alone; the number is dropped. Seg converts the same text again and
    // relies on this check having passed.
    if (options.target_volume) PositiveNumber("--target-volume", *options.target_volume);
    if (options.total_volume) PositiveNumber("--total-volume", *options.total_volume);
    // PlaceOf takes the file name from behind the last slash, so "out/" would give an empty name.
    // The empty test has to come first because back() needs at least one character.
    if (options.output && (options.output->empty() || options.output->back() == '/'))
        throw UsageError("--output names a file, not '" + *options.output + "'");
    // Any network option starts the check, not just --send itself.
    if (AnyNetworkOption(options.network)) options.send = CheckNetworkArguments(options.network, "--send");
    return options;
}

// The steps' lines on stdout (quiet: the summary only); left-out files and
// notes on stderr as well.
class SegSink : public convert::PipelineSink {
public:
    explicit SegSink(bool quiet) : quiet_(quiet) {}
    void Line(const std::string& line) override {
        // Lines are recognised by how they begin, so the wording of the two summary lines in Seg
        // and the prefixes here have to change together; otherwise --quiet would drop the summary.
        if (!quiet_ || line.starts_with("Segments: ") || line.starts_with("Wrote ")) PutLine(line, stdout);
        if (line.starts_with(convert::kSkippedPrefix) || line.starts_with(convert::kNotePrefix)) {
            // Keeps the lines already printed ahead of this one when both streams go to the same
            // place.
            std::fflush(stdout);
            PutLine("quorvane seg: " + line, stderr);
        }
    }
    // Progress is accepted and dropped, since this command draws no progress bar.
    void ProgressMax(int32_t) override {}
    void Progress(int32_t) override {}

private:
    bool quiet_;
};

// The folder beside the series that takes its segmentations by default.
constexpr const char* kSegFolder = "SEG";

// The folder part of a path, without touching the disk: "/d/ct/1.dcm" gives "/d/ct", "1.dcm" gives
// "." and "/1.dcm" gives "/". The result is never empty for a path that has a file name, so a
// slash and a name can be appended.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Decides folder and file name of the object. With --output out/s.dcm it is "out" and "s.dcm"; by
// default a first slice /d/ct/1.dcm and series number 53 give "/d/ct/SEG" and
// "Segmentation_53.dcm". The last member is false for a named file and true for the default place.
seg::SegPlace PlaceOf(const Options& options, const std::string& first_slice, int32_t series_number) {
    if (options.output) {
        const std::string& path = *options.output;
        return {FolderOf(path), path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1),
                false};
    }
    const std::string folder = FolderOf(first_slice);
    // The root folder is replaced by nothing here so that the result is "/SEG", not "//SEG".
    return {(folder == "/" ? "" : folder) + "/" + kSegFolder,
            "Segmentation_" + std::to_string(series_number) + ".dcm", true};
}

// The object never takes the place of an input: a template, the label map or
// the labels file named as --output (or lying where SEG's file goes).
void RefuseInputAsOutput(const std::string& output, const std::vector<std::string>& inputs) {
    // The error_code overloads keep a failed lookup from throwing; such a comparison counts as no
    // match.
    std::error_code error;
    // A file that does not exist yet cannot be one of the inputs, so the comparisons are not
    // needed.
    if (!std::filesystem::exists(output, error)) return;
    // equivalent compares the files themselves, not their spelling, so a relative path or a link
    // that leads to an input is caught too.
    for (const std::string& input : inputs)
        if (std::filesystem::equivalent(output, input, error))
            throw std::runtime_error("nothing written: " + output + " is one of the inputs (" + input +
                                     "); the segmentation goes to a file of its own");
}

// "1 Liver, 2 Spleen, 3 Segment 3": each label value and its segment's name.
std::string SegmentList(const std::vector<int32_t>& labels, const std::vector<seg::SegmentLabel>& segments) {
    // Both lists must have the same length and order; Seg builds the segments by walking the
    // labels, so entry i of one belongs to entry i of the other.
    std::string text;
    for (size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(labels[i]) + " " + segments[i].name;
    }
    return text;
}

// The written object to the PACS; a send that fails keeps the file.
void SendSegmentation(const NetworkSettings& settings, const std::string& written) {
    // Puts the Wrote line ahead of whatever the send reports on stderr.
    std::fflush(stdout);
    size_t not_sent = 0;
    // A send can fail in two ways: the association fails, which throws, or the file is counted as
    // not sent. Both become a runtime_error that names the kept file, so the command ends with
    // status 1 although the object exists.
    try {
        not_sent = SendAndReport(settings, {written}, "quorvane seg");
    } catch (const net::AssociationError& error) {
        throw std::runtime_error(std::string(error.what()) + "; the segmentation " + written +
                                 " is written but not sent");
    }
    if (not_sent > 0)
        throw std::runtime_error("the segmentation " + written +
                                 " is written but not sent (the reason above)");
}

// Goes from the inputs to the written object in one pass: label map header, series plan,
// placement, labels, object, file, send. Everything checked in this function itself is checked
// before WriteSegmentation, which is what makes the "nothing written" in its messages true. A new
// check belongs above that call.
int Seg(const Options& options, SegSink& sink) {
    const std::vector<std::string> dicom_files = convert::ExpandDicomArguments(options.dicom);
    if (dicom_files.empty()) throw std::runtime_error("no DICOM file given: the folders are empty");
    const std::string& nifti = *options.nifti;
    if (!std::filesystem::is_regular_file(nifti)) throw std::runtime_error("no such NIfTI file: " + nifti);
    // Without --labels the table is empty and each label gets what LabelFor gives to a value that
    // has no entry.
    const seg::LabelTable table = options.labels ? seg::ReadLabelsFile(*options.labels) : seg::LabelTable{};
    const std::string uid_root = UidRootSetting(options.uid_root);
    const int32_t target = StrToInt(options.target_volume.value_or("1"));
    const int32_t total = StrToInt(options.total_volume.value_or("1"));
    // Checked here because it needs both numbers with their defaults: --target-volume 2 without
    // --total-volume compares 2 with 1 and is refused. As a UsageError it also prints the usage
    // and ends with status 2.
    if (target > total)
        throw UsageError("--target-volume " + IntToStr(target) + " is not one of the " + IntToStr(total) +
                         " volumes of --total-volume");
    TDicom* work = nullptr;

    // The label map's header; its voxels are read slice by slice below.
    NiftiReader reader(nifti, NiftiReader::HeaderCheck{}, false);
    for (const std::string& line : convert::NiftiOpenLines(reader)) sink.Line(line);
    // A file with several volumes is refused rather than read from its first one, since a guess
    // could write the wrong label map.
    if (reader.Header().volumes > 1 && !options.nifti_volume)
        throw std::runtime_error(nifti + " holds " + IntToStr(reader.Header().volumes) +
                                 " volumes: choose the label map with --nifti-volume T");
    if (options.nifti_volume) {
        // The volume number is counted from 1, as in the option. An empty line means there is
        // nothing to tell the user.
        if (std::string line = convert::ChooseOneNiftiVolume(reader, *options.nifti_volume); !line.empty())
            sink.Line(line);
    }

    // The series' headers, and the label map placed on its grid or refused.
    convert::ImportPlan plan = convert::PlanImport(dicom_files, target, total, work, nullptr, false);
    convert::SeriesVolumeCounts counts = convert::VolumeCounts(plan);
    // A default of 1 and an explicit 1 look the same in the numbers, so whether they were given is
    // passed on separately.
    counts.total_given = options.total_volume.has_value();
    counts.target_given = options.target_volume.has_value();
    // A reference into plan, which therefore has to stay alive and in place until the object is
    // built.
    const convert::SeriesGeometry& geometry = plan.survey.geometry;
    const convert::ImportedSeries series =
        convert::ReadImport(plan, geometry.matrix_x, geometry.matrix_y, sink, {}, work, nullptr);
    convert::RefuseWithoutSeries(plan);
    // Any geometry value other than "auto" arrives as false, that is, the label map is taken as
    // loaded.
    const convert::VolumePlacements placements = convert::PlaceVolumes(
        plan, series, counts, NiftiGeometryOf(reader.Header()), options.geometry.value_or("auto") == "auto",
        false, options.allow_partial, sink);

    // Every slice's labels, read once, before anything is written.
    seg::LabelFrames frames(
        {geometry.matrix_x, geometry.pad_rows, geometry.pad_cols, geometry.rows, geometry.columns});
    // Holds the address of reader, so the reader has to outlive the slice loop.
    convert::VolumeSliceSources sources(&reader, placements, false, plan, series, work);
    // In the order the file's slices lie, so that a compressed file streams;
    // a refusal names the first slice of the series that is no label map.
    int32_t refused_slice = -1;
    std::string refusal;
    // A refused slice does not end the loop. Slices come in file order, so the first failure need
    // not be the lowest: if slice index 5 fails before index 2, index 2 replaces it and the
    // message says slice 3. Only runtime_error is held back like this; other exceptions leave at
    // once.
    for (const int32_t s : sources.WriteOrder()) {
        try {
            frames.AddSlice(s, sources.Slice(s));
        } catch (const std::runtime_error& error) {
            if (refused_slice < 0 || s < refused_slice) {
                refused_slice = s;
                refusal = error.what();
            }
        }
    }
    // Slices are counted from 0 inside and from 1 in messages; slice_files is indexed by the same
    // inner number.
    if (refused_slice >= 0)
        throw std::runtime_error("nothing written: " + nifti + " is not a label map: in slice " +
                                 IntToStr(refused_slice + 1) + " (" + series.slice_files[refused_slice] +
                                 ") " + refusal + "; a label map holds whole numbers from 0 to 65535");
    // The binary search further down needs this list in ascending order.
    const std::vector<int32_t> labels = frames.Labels();
    // Labels that no slice of the series takes would go without a word.
    std::vector<int32_t> outside;
    const auto& header = reader.Header();
    // Looking through the whole label map costs another read of it, so it is done only when labels
    // could have been missed: when the series does not take every voxel, or when the placement has
    // holes. Otherwise `outside` stays empty.
    if (!seg::SeriesTakesEveryVoxel({header.columns, header.rows, header.slices}, placements.PlacementOf(0),
                                    geometry.rows, geometry.columns, plan.slices) ||
        placements.HolesOf(0))
        outside = seg::LabelsNotIn(seg::LabelsInVolume(reader), labels);
    const std::string outside_text =
        outside.empty()
            ? ""
            : seg::LabelListText(outside) + (outside.size() == 1 ? " lies" : " lie") + " outside the series";
    // An object without segments is refused. If the map does hold labels but all lie elsewhere,
    // the message adds them, which points to a wrong series or placement rather than to an empty
    // map.
    if (labels.empty())
        throw std::runtime_error("nothing written: " + nifti +
                                 " holds no label (no value but 0) on the series" +
                                 (outside.empty() ? "" : "; " + outside_text));
    // With at least one label on the series, the ones outside are a note and do not stop the
    // command.
    if (!outside.empty()) sink.Line(std::string(convert::kNotePrefix) + outside_text + ": not written");

    seg::SegObject object;
    object.rows = geometry.rows;
    object.columns = geometry.columns;
    object.slice_files = series.slice_files;
    // Takes every file in plan.ordered, whereas slice_files above holds the files that ReadImport
    // assigned to slices.
    for (const convert::AcceptedFile* file : plan.ordered) object.series_files.push_back(file->path);
    // Keeps segments in step with labels: with labels 1 and 4, segment entry 0 describes label 1
    // and entry 1 label 4. SegmentList depends on this.
    for (const int32_t label : labels) object.segments.push_back(seg::LabelFor(table, label));
    // Names entries of the labels file that match no label found, such as a mistyped value.
    // Dereferencing options.labels is sound here because the table has entries only if that option
    // was given.
    for (const auto& [label, entry] : table)
        if (!std::binary_search(labels.begin(), labels.end(), label))
            sink.Line(std::string(convert::kNotePrefix) + "label " + IntToStr(label) + " of " +
                      *options.labels + " is not in the label map on the series");
    // Hands the frames over to the object; `frames` is not used after this, and the labels were
    // fetched earlier.
    object.frames = frames.TakeFrames();
    // The default number is none that a series beside the templates has
    // (their conversions' folders); SEG's own objects are the ones replaced.
    const std::string series_text = convert::NewSeriesNumberText(
        options.series_number, plan.survey.series_number,
        options.series_number ? std::set<int64_t>{}
                              : convert::SeriesNumbersBeside(series.slice_files, kSegFolder));
    object.series_number = StrToInt(series_text);
    if (options.series_description) object.series_description = *options.series_description;
    UidMaker uids(uid_root, DateTimeStampNow(), SeriesText(object.series_number), FreshSeed());
    // A UID under the UUID arc ends in a 128-bit number, which has at most 39 decimal digits; the
    // limit is the arc's length plus those. Other roots may use the full UID length.
    const size_t uid_length = uid_root == kUuidArc ? std::string(kUuidArc).size() + 39 : kMaxUidLength;
    // Has to succeed before the first Make, since a long root may leave too few characters for the
    // part that tells UIDs apart.
    if (!uids.FitTo(uid_length))
        throw std::runtime_error("the UID root " + uid_root + " leaves no room for a UID");
    // Three separate calls, because series, object and dimension each need a UID of their own.
    object.series_uid = uids.Make(uid_length);
    object.sop_uid = uids.Make(uid_length);
    object.dimension_uid = uids.Make(uid_length);

    // Comes after the series number is settled, because the default file name contains it.
    const seg::SegPlace place = PlaceOf(options, series.slice_files.front(), object.series_number);
    // Starts from all expanded DICOM files, not just the accepted ones, so a file that was skipped
    // is protected from being overwritten as well.
    std::vector<std::string> inputs = dicom_files;
    inputs.push_back(nifti);
    if (options.labels) inputs.push_back(*options.labels);
    RefuseInputAsOutput(place.folder + "/" + place.name, inputs);
    // Said before the write, so it appears even when writing then fails; the Wrote line is the one
    // that confirms the file.
    sink.Line("Segments: " + IntToStr(static_cast<int64_t>(labels.size())) + " (" +
              SegmentList(labels, object.segments) + ")");
    seg::WriteSegmentation(object, place);
    const std::string written = place.folder + "/" + place.name;
    // Counts frames from the object after the write, so the writer must leave them in it. One
    // label on 14 slices reads "1 segment, 14 frames".
    sink.Line("Wrote " + written + ": " + IntToStr(static_cast<int64_t>(labels.size())) +
              (labels.size() == 1 ? " segment, " : " segments, ") +
              IntToStr(static_cast<int64_t>(object.frames.size())) +
              (object.frames.size() == 1 ? " frame" : " frames") + ", series " + series_text);
    // Last, because the send reads the finished file and its failure must not undo the write.
    if (options.send) SendSegmentation(*options.send, written);
    return 0;
}

}  // namespace

int RunSeg(int argc, char** argv) {
    // Set up before anything can create an output, so that an interrupt at any later point is
    // covered.
    RemoveOutputOnInterrupt();
    return WithErrorsReported(ErrorLineOf("quorvane seg"), PrintSegUsage, [&] {
        // Parsing happens inside the body so that its UsageError is reported like any other error,
        // with the usage after it.
        const Options options = ParseOptions(argc, argv);
        if (options.help) {
            PrintSegUsage(stdout);
            return 0;
        }
        SegSink sink(options.quiet);
        const int status = Seg(options, sink);
        std::fflush(stdout);
        return status;
    });
}

}  // namespace qv::cli

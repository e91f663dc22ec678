// quorvane convert: what a user does in the window, in order: "Open NifTI",
// "Open DICOM", "Swap SI", the new series number, "Save DICOM", by the same
// steps the window's handlers run. Memo lines go
// to stdout; left-out files and errors to stderr; a progress bar to stderr
// when it is a terminal.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/argument_reader.h"
#include "cli/command_errors.h"
#include "cli/commands.h"
#include "cli/interrupt_cleanup.h"
#include "cli/network_options.h"
#include "cli/option_values.h"
#include "cli/progress_line.h"
#include "cli/terminal_text.h"
#include "nifti/nifti_geometry.h"
#include "nifti/nifti_header.h"
#include "nifti/nifti_reader.h"
#include "output/output_file.h"
#include "pipeline/dicom_arguments.h"
#include "pipeline/save_check.h"
#include "pipeline/save_plan.h"
#include "pipeline/series_beside.h"
#include "pipeline/series_labels.h"
#include "pipeline/series_pipeline.h"
#include "pipeline/series_writer.h"
#include "pipeline/slice_sources.h"
#include "pipeline/uid_root.h"
#include "pipeline/uid_text.h"
#include "series/placement.h"
#include "ui/runtime.h"

namespace qv::cli {
namespace {

constexpr const char* kConvertUsage =
    "usage: quorvane convert [OPTION...] DICOM...\n"
    "Writes the NIfTI volume (without --nifti, the series' own values) into the DICOM series as a new\n"
    "series: a patched copy of each file in a folder New_DICOM beside it. A DICOM argument is a file, or a\n"
    "folder standing for the regular files directly in it.\n"
    "\n"
    "Options:\n"
    "  --nifti FILE             the NIfTI volume: .nii, .nii.gz, or either file of a .hdr/.img pair\n"
    "  --nifti-volume T         volume T (from 1) of a 4-D NIfTI file; without it the file goes in whole\n"
    "  --swap-si                reverse the NIfTI slice order, as \"Swap SI\" does\n"
    "  --series-number N        the new series' number (default: the templates' plus 50, or the next\n"
    "                           above it that no series in a folder beside the templates has)\n"
    "  --target-volume T        the volume of the series to write, counted from 1 (default 1)\n"
    "  --total-volume N         the number of volumes the series holds (default 1)\n"
    "  --uid-root ROOT          the root of the new UIDs (default: $QUORVANE_UID_ROOT, else 2.25.)\n"
    "  --geometry auto|ignore   place the volume on the series' grid by geometry (auto, the default) or not\n"
    "  --exact                  write nothing unless every value is stored exactly\n"
    "  --allow-partial          write the slices that have a template when skipped files leave others\n"
    "                           of the volume without one (refused otherwise)\n"
    "  --series-description TEXT  the new series' description, written into each file's Series Description\n"
    "  --window LEVEL/WIDTH     the new series' Window Center and Window Width (as 40/400)\n"
    "  --keep-image-type        keep the templates' Image Type (by default ORIGINAL becomes DERIVED)\n"
    "  --output-folder NAME     write into the folder NAME beside each file (default New_DICOM)\n"
    "  --transfer-syntax explicit|keep  a compressed template's new file uncompressed (explicit, the\n"
    "                           default) or in the template's own lossless syntax (keep; a lossy one is\n"
    "                           written uncompressed)\n"
    "  --no-sync                report the files written without waiting until they are on disk\n"
    "  -q, --quiet              print only warnings, errors and the summary (the Values and Wrote lines)\n"
    "  --send AE@HOST:PORT      send the new series to this PACS once it is whole in its folder\n"
    "  -h, --help               show this help\n";

// After the options, what some of them do.
constexpr const char* kConvertUsageNotes =
    "\n"
    "--geometry auto refuses a volume that is not on the series' grid, or that has an orientation while a\n"
    "file of the series has no usable geometry; ignore takes the volume as loaded, and a non-square series\n"
    "then takes a volume of its square slices or of its images' own columns and rows.\n"
    "Without --nifti-volume, a 4-D file is written whole into a series of as many volumes, each NIfTI\n"
    "volume into its own. --exact refuses values rounded to the templates' step, clipped to their range,\n"
    "not a number or infinite.\n"
    "Every value goes into its template's element in place: a description or window longer than the\n"
    "element, or a template without it, is refused before anything is written. Image Type value 1\n"
    "ORIGINAL becomes DERIVED, and value 2 PRIMARY becomes SECONDARY where the element has room.\n"
    "--no-sync saves the wait for the disk (several times the writing itself): for batches that can be\n"
    "run again, since a power loss soon after may leave files of the right size holding zeros.\n";

// The options of the send follow --send among the others.
void PrintConvertUsage(std::FILE* out) {
    std::fputs(UsageWithNetworkOptions(kConvertUsage).c_str(), out);
    std::fputs(kConvertUsageNotes, out);
}

struct Options {
    std::optional<std::string> nifti;
    std::optional<int32_t> nifti_volume;
    bool swap_si = false;
    bool exact = false;
    bool allow_partial = false;
    bool no_sync = false;
    std::optional<std::string> series_number;
    std::optional<std::string> target_volume;
    std::optional<std::string> total_volume;
    std::optional<std::string> uid_root;
    std::optional<std::string> geometry;
    convert::SeriesLabels labels;
    std::optional<std::string> description, window, output_folder, transfer_syntax;
    std::vector<std::string> dicom;
    bool help = false;
    bool quiet = false;
    NetworkArguments network;
    std::optional<NetworkSettings> send;
};

// --series-description, --window and --output-folder, each refused as a
// whole before anything is read.
void ParseLabels(Options& options) {
    if (options.description) {
        if (std::string problem = convert::DescriptionProblem(*options.description); !problem.empty())
            throw UsageError("--series-description: " + problem);
        options.labels.description = options.description;
    }
    if (options.transfer_syntax) {
        if (*options.transfer_syntax != "explicit" && *options.transfer_syntax != "keep")
            throw UsageError("--transfer-syntax takes explicit or keep, not '" + *options.transfer_syntax +
                             "'");
        options.labels.keep_transfer_syntax = *options.transfer_syntax == "keep";
    }
    if (options.window) {
        std::string problem;
        options.labels.window = convert::ParseWindowChoice(*options.window, &problem);
        if (!options.labels.window) throw UsageError("--window: " + problem);
    }
    if (options.output_folder) {
        if (std::string problem = convert::OutputFolderNameProblem(*options.output_folder); !problem.empty())
            throw UsageError("--output-folder: " + problem);
        options.labels.output_folder = *options.output_folder;
    }
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    ArgumentReader reader(OptionSyntax::kWithEquals);
    reader.Names(options.dicom);
    reader.Flag({"-h", "--help"}, options.help);
    reader.Flag({"-q", "--quiet"}, options.quiet);
    reader.Flag({"--swap-si"}, options.swap_si);
    reader.Flag({"--exact"}, options.exact);
    reader.Flag({"--allow-partial"}, options.allow_partial);
    reader.Flag({"--keep-image-type"}, options.labels.keep_image_type);
    reader.Flag({"--no-sync"}, options.no_sync);
    reader.Value("--nifti", options.nifti);
    reader.Value("--nifti-volume",
                 [&](const std::string& text) { options.nifti_volume = NiftiVolumeOption(text); });
    reader.Value("--series-number", options.series_number);
    reader.Value("--target-volume", options.target_volume);
    reader.Value("--total-volume", options.total_volume);
    reader.Value("--uid-root", options.uid_root);
    reader.Value("--geometry", options.geometry);
    reader.Value("--series-description", options.description);
    reader.Value("--window", options.window);
    reader.Value("--output-folder", options.output_folder);
    reader.Value("--transfer-syntax", options.transfer_syntax);
    AddNetworkOptions(reader, options.network, "--send");
    reader.Read(argc, argv);
    if (options.help) return options;
    if (options.series_number) CheckSeriesNumberOption(*options.series_number);
    if (options.dicom.empty()) throw UsageError("no DICOM file or folder given");
    if (options.swap_si && !options.nifti)
        throw UsageError("--swap-si reverses the NIfTI volume: give --nifti");
    if (options.allow_partial && !options.nifti)
        throw UsageError("--allow-partial leaves out slices of the NIfTI volume: give --nifti");
    if (options.nifti_volume && !options.nifti)
        throw UsageError("--nifti-volume chooses a volume of the NIfTI file: give --nifti");
    if (options.geometry) CheckGeometryOption(*options.geometry);
    ParseLabels(options);
    if (AnyNetworkOption(options.network)) options.send = CheckNetworkArguments(options.network, "--send");
    return options;
}

// The lines that stay with --quiet: what became of the values and where the
// files went.
bool IsSummary(std::string_view line) {
    return line.starts_with(convert::kValuesPrefix) || line.starts_with("Wrote ");
}

// The window's memo shows the new Series Instance UID growing by one digit a
// line: the UID root and digits and dots, each line the one before with more
// at its end.
bool ExtendsUid(std::string_view line, std::string_view before, std::string_view root) {
    if (line.size() <= before.size() || !line.starts_with(before) || !line.starts_with(root)) return false;
    return line.find_first_not_of("0123456789.") == std::string_view::npos;
}

// Memo lines on stdout; progress on a terminal's stderr, cleared before any
// other output so that the two never mix on one line. Quiet, stdout keeps the
// summary only; warnings and errors still go to stderr.
class Console {
public:
    Console(bool progress, bool quiet) : progress_(progress && !quiet), quiet_(quiet) {}

    void Line(const std::string& line) {
        ClearProgress();
        if (!quiet_ || IsSummary(line)) PutLine(line, stdout);
        if (line.starts_with(convert::kSkippedPrefix) || line.starts_with(convert::kNotWrittenPrefix) ||
            line.starts_with(convert::kNotePrefix)) {
            std::fflush(stdout);
            PutLine("quorvane convert: " + line, stderr);
        }
    }

    // A memo line that is also a warning on stderr.
    void Warning(const std::string& line) {
        Line(line);
        std::fflush(stdout);
        PutLine("quorvane convert: warning: " + line, stderr);
    }

    void Error(const std::string& message) {
        ClearProgress();
        std::fflush(stdout);
        PutLine("quorvane convert: " + message, stderr);
    }

    // "[#####     ] 12/40"
    void Progress(int position, int max) {
        if (max <= 0) return;
        constexpr int kWidth = 40;
        const int filled = std::clamp(position * kWidth / max, 0, kWidth);
        progress_.Show("[" + std::string(filled, '#') + std::string(kWidth - filled, ' ') + "] " +
                       std::to_string(position) + "/" + std::to_string(max));
    }

    void ClearProgress() { progress_.Clear(); }

private:
    ProgressLine progress_;
    bool quiet_;
};

// The steps' lines and progress on the console; the new Series Instance UID,
// which the memo shows growing digit by digit, once when it is whole (at the
// next step's line or progress, or at the end).
class ConsoleSink : public convert::PipelineSink {
public:
    ConsoleSink(Console& console, std::string uid_root) : console_(console), uid_root_(std::move(uid_root)) {}
    ~ConsoleSink() override { Finish(); }
    ConsoleSink(const ConsoleSink&) = delete;
    ConsoleSink& operator=(const ConsoleSink&) = delete;

    void Line(const std::string& line) override {
        if (ExtendsUid(line, uid_, uid_root_)) {
            uid_ = line;
            return;
        }
        Finish();
        console_.Line(line);
    }
    void Warning(const std::string& line) override {
        Finish();
        console_.Warning(line);
    }
    void ProgressMax(int32_t max) override {
        Finish();
        max_ = max;
    }
    void Progress(int32_t position) override {
        Finish();
        console_.Progress(position, max_);
    }
    // Says the UID made so far, if any.
    void Finish() {
        if (uid_.empty()) return;
        const std::string uid = std::move(uid_);
        uid_.clear();
        console_.Line("Series Instance UID: " + uid);
    }

private:
    Console& console_;
    std::string uid_root_;  // every new UID starts with it
    int32_t max_ = 0;
    std::string uid_;  // the new Series Instance UID as far as it is made
};

// The sizes a fresh window shows before any series is read.
constexpr int32_t kUnreadMatrix = 256;

// The window's steps run directly, with no window model and no volume: the
// NIfTI file is read slice by slice as the save needs its slices.
int Convert(const Options& options, Console& console, SeriesSender send) {
    std::vector<std::string> dicom_files = convert::ExpandDicomArguments(options.dicom);
    if (dicom_files.empty()) throw std::runtime_error("no DICOM file given: the folders are empty");
    if (options.nifti && !std::filesystem::is_regular_file(*options.nifti))
        throw std::runtime_error("no such NIfTI file: " + *options.nifti);
    const std::string uid_root = UidRootSetting(options.uid_root);
    const bool place_by_geometry = options.geometry.value_or("auto") == "auto";
    const int32_t target = StrToInt(options.target_volume.value_or("1"));
    const int32_t total = StrToInt(options.total_volume.value_or("1"));
    if (total >= 1 && (target < 1 || target > total))
        throw UsageError("--target-volume " + IntToStr(target) + " is not one of the " + IntToStr(total) +
                         " volumes of --total-volume");
    // The New_DICOM folders are held from before the import to the end of the
    // save: a second conversion started meanwhile is refused at once instead of
    // replacing this one's series when it saves after it.
    const convert::OutputFolderLocks locks =
        convert::OutputBatch::LockFoldersFor(dicom_files, options.labels.output_folder);
    ConsoleSink sink(console, uid_root);
    TDicom* work = nullptr;

    // "Open NifTI": the header only; the voxels are read when written.
    std::unique_ptr<NiftiReader> reader;
    int32_t nifti_volumes = 1;
    if (options.nifti) {
        reader = std::make_unique<NiftiReader>(*options.nifti, NiftiReader::HeaderCheck{}, false);
        for (const std::string& line : convert::NiftiOpenLines(*reader)) sink.Line(line);
        sink.Line(NiftiDatatypeName(reader->Header().datatype));
        nifti_volumes = reader->Header().volumes;
        if (options.nifti_volume) {
            if (std::string line = convert::ChooseOneNiftiVolume(*reader, *options.nifti_volume);
                !line.empty())
                sink.Line(line);
        }
    }

    // "Open DICOM": the templates' headers; their values only when no NIfTI
    // volume replaces them.
    // The plan keeps the paths of the files it takes: the list goes.
    convert::ImportPlan plan =
        convert::PlanImport(std::exchange(dicom_files, {}), target, total, work, nullptr, false);
    convert::SeriesVolumeCounts counts = convert::VolumeCounts(plan);
    counts.total_given = options.total_volume.has_value();
    counts.target_given = options.target_volume.has_value();
    if (reader && nifti_volumes > 1 && !options.nifti_volume)
        convert::PlanNiftiVolumes(plan, counts, *reader, *options.nifti, sink);
    const convert::SeriesGeometry& geometry = plan.survey.geometry;
    const bool read = plan.count > 0;
    const int32_t matrix_x = read ? geometry.matrix_x : kUnreadMatrix;
    const int32_t matrix_y = read ? geometry.matrix_y : kUnreadMatrix;
    const convert::ImportedSeries series =
        convert::ReadImport(plan, matrix_x, matrix_y, sink, {}, work, nullptr);
    sink.Progress(0);
    convert::RefuseWithoutSeries(plan);
    convert::ReleasePlannedFiles(plan);

    // Placement on the series' grid by the geometry of both, volume by volume,
    // and whether each may be written, as the window decides it.
    const convert::VolumePlacements placements =
        reader ? convert::PlaceVolumes(plan, series, counts, NiftiGeometryOf(reader->Header()),
                                       place_by_geometry, options.swap_si, options.allow_partial, sink)
               : convert::VolumePlacements{};

    // "Save DICOM": every volume read, one after another, as one series.
    // The default number is none that a series beside the templates has.
    const std::string series_text = convert::NewSeriesNumberText(
        options.series_number, plan.survey.series_number,
        options.series_number
            ? std::set<int64_t>{}
            : convert::SeriesNumbersBeside(series.slice_files, options.labels.output_folder));
    convert::VolumeSliceSources sources(reader.get(), placements, options.swap_si, plan, series, work);
    std::vector<std::string> written;
    const convert::SaveRequest request{
        uid_root,
        DateTimeStampNow(),
        StrToInt(series_text),
        {geometry.matrix_x, geometry.matrix_y, geometry.pad_rows, geometry.pad_cols},
        FreshSeed(),
        &series.slice_files,
        &series.templates,
        options.exact,
        options.labels,
        &written,
        &sources.WriteOrder(),
        !options.no_sync,
        placements.NotWritten()};
    try {
        convert::SaveSeries(
            request, sink, [&](int32_t s) { return sources.Slice(s); }, work, nullptr);
    } catch (const std::runtime_error& error) {
        // A number that does not fit the templates is the option's to fix.
        const std::string_view message = error.what();
        if (!options.series_number || message.find("series number") == std::string_view::npos) throw;
        throw std::runtime_error("--series-number " + *options.series_number + ": " + std::string(message));
    }
    console.ClearProgress();
    if (options.send) send(*options.send, written);
    return 0;
}

}  // namespace

int RunConvert(int argc, char** argv) {
    return RunConvertSending(argc, argv, nullptr);
}

int RunConvertSending(int argc, char** argv, SeriesSender send) {
    RemoveOutputOnInterrupt();
    Console console(isatty(STDERR_FILENO) == 1, false);
    const ErrorLine say = [&](const std::string& message) { console.Error(message); };
    return WithErrorsReported(say, PrintConvertUsage, [&] {
        const Options options = ParseOptions(argc, argv);
        console = Console(isatty(STDERR_FILENO) == 1, options.quiet);
        if (options.help) {
            PrintConvertUsage(stdout);
            return 0;
        }
        if (options.send && !send) {
            console.Error("--send: this program does not send; quorvane-full does");
            return 2;
        }
        const int status = Convert(options, console, send);
        std::fflush(stdout);
        return status;
    });
}

}  // namespace qv::cli

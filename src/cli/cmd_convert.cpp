// quorvane convert: what a user does in the window, in order: "Open NifTI",
// "Open DICOM", "Swap SI", the new series number, "Save DICOM", by the same
// steps the window's handlers run. Memo lines go
// to stdout; left-out files and errors to stderr; a progress bar to stderr
// when it is a terminal.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/terminal_text.h"
#include "nifti/nifti_geometry.h"
#include "nifti/nifti_header.h"
#include "nifti/nifti_reader.h"
#include "output/output_file.h"
#include "pipeline/dicom_arguments.h"
#include "pipeline/save_check.h"
#include "pipeline/save_plan.h"
#include "pipeline/series_pipeline.h"
#include "pipeline/series_writer.h"
#include "pipeline/slice_sources.h"
#include "pipeline/uid_root.h"
#include "pipeline/uid_text.h"
#include "series/placement.h"
#include "ui/runtime.h"

namespace qv::cli {
namespace {

constexpr const char* kUsage =
    "usage: quorvane convert [--nifti FILE] [--nifti-volume T] [--swap-si] [--series-number N]\n"
    "                        [--target-volume T] [--total-volume N] [--uid-root ROOT]\n"
    "                        [--geometry auto|ignore] [--exact] DICOM...\n"
    "A DICOM argument is a file, or a folder standing for the regular files directly in it.\n"
    "--geometry auto (the default) places the NIfTI volume on the series' grid by the geometry of\n"
    "both and refuses a volume that is not on it, or that has an orientation while a file of the\n"
    "series has no usable geometry; ignore takes the volume as loaded. As loaded, a non-square\n"
    "series takes a volume of its square slices or of its images' own columns and rows.\n"
    "--nifti-volume T takes volume T (from 1) of a 4-D NIfTI file; without it, a 4-D file is written\n"
    "whole into a series of as many volumes, each NIfTI volume into its own.\n"
    "--exact writes nothing unless every value is stored exactly (none rounded to the templates'\n"
    "step, clipped to their range, not a number or infinite).\n";

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options {
    std::optional<std::string> nifti;
    std::optional<int32_t> nifti_volume;
    bool swap_si = false;
    bool exact = false;
    std::optional<std::string> series_number;
    std::optional<std::string> target_volume;
    std::optional<std::string> total_volume;
    std::optional<std::string> uid_root;
    std::optional<std::string> geometry;
    std::vector<std::string> dicom;
    bool help = false;
};

// A volume counted from 1.
int32_t ParseVolumeNumber(const std::string& text) {
    try {
        if (const int32_t number = StrToInt(text); number >= 1) return number;
    } catch (const EConvertError&) {
    }
    throw UsageError("--nifti-volume needs a volume number from 1 on, not '" + text + "'");
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    bool only_names = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (only_names || arg.empty() || arg[0] != '-' || arg == "-") {
            options.dicom.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_names = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            options.help = true;
            continue;
        }
        if (arg == "--swap-si") {
            options.swap_si = true;
            continue;
        }
        if (arg == "--exact") {
            options.exact = true;
            continue;
        }
        std::optional<std::string> inline_value;
        if (const size_t equals = arg.find('='); equals != std::string::npos) {
            inline_value = arg.substr(equals + 1);
            arg.resize(equals);
        }
        std::optional<std::string>* slot = nullptr;
        std::optional<std::string> nifti_volume;
        if (arg == "--nifti") slot = &options.nifti;
        if (arg == "--nifti-volume") slot = &nifti_volume;
        if (arg == "--series-number") slot = &options.series_number;
        if (arg == "--target-volume") slot = &options.target_volume;
        if (arg == "--total-volume") slot = &options.total_volume;
        if (arg == "--uid-root") slot = &options.uid_root;
        if (arg == "--geometry") slot = &options.geometry;
        if (!slot) throw UsageError("unknown option " + arg);
        if (inline_value) {
            *slot = *inline_value;
        } else if (i + 1 < argc) {
            *slot = argv[++i];
        } else {
            throw UsageError(arg + " needs a value");
        }
        if (nifti_volume) options.nifti_volume = ParseVolumeNumber(*nifti_volume);
    }
    if (options.help) return options;
    if (options.series_number) {
        // Read as the window's edit is read at Save DICOM, but named here.
        int32_t number = 0;
        try {
            number = StrToInt(*options.series_number);
        } catch (const EConvertError&) {
            if (convert::IsSeriesNumberBeyondRange(*options.series_number))
                throw UsageError("--series-number " + *options.series_number +
                                 " is beyond the largest series number, " +
                                 IntToStr(int64_t{convert::kLargestSeriesNumber}));
            throw UsageError("--series-number needs a whole number, not '" + *options.series_number + "'");
        }
        if (number < 0) throw UsageError("--series-number must be 0 or more, not " + *options.series_number);
    }
    if (options.dicom.empty()) throw UsageError("no DICOM file or folder given");
    if (options.swap_si && !options.nifti)
        throw UsageError("--swap-si reverses the NIfTI volume: give --nifti");
    if (options.nifti_volume && !options.nifti)
        throw UsageError("--nifti-volume chooses a volume of the NIfTI file: give --nifti");
    if (options.geometry && *options.geometry != "auto" && *options.geometry != "ignore")
        throw UsageError("--geometry is auto or ignore, not '" + *options.geometry + "'");
    return options;
}

// An interrupt removes the file being written before the program ends as
// the signal would end it.
extern "C" void OnInterrupt(int signal_number) {
    convert::RemovePendingOutput();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Memo lines on stdout; progress on a terminal's stderr, cleared before any
// other output so that the two never mix on one line.
class Console {
public:
    explicit Console(bool progress) : progress_(progress) {}

    void Line(const std::string& line) {
        ClearProgress();
        PutLine(line, stdout);
        if (StartsWith(line, convert::kSkippedPrefix) || StartsWith(line, convert::kNotWrittenPrefix) ||
            StartsWith(line, convert::kNotePrefix)) {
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

    void Progress(int position, int max) {
        if (!progress_ || max <= 0) return;
        constexpr int kWidth = 40;
        const int filled = std::clamp(position * kWidth / max, 0, kWidth);
        std::fflush(stdout);
        std::fprintf(stderr, "\r[%s%s] %d/%d", std::string(filled, '#').c_str(),
                     std::string(kWidth - filled, ' ').c_str(), position, max);
        std::fflush(stderr);
        shown_ = true;
    }

    void ClearProgress() {
        if (!shown_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }

private:
    bool progress_;
    bool shown_ = false;
};

// The steps' lines and progress on the console.
class ConsoleSink : public convert::PipelineSink {
public:
    explicit ConsoleSink(Console& console) : console_(console) {}
    void Line(const std::string& line) override { console_.Line(line); }
    void Warning(const std::string& line) override { console_.Warning(line); }
    void ProgressMax(int32_t max) override { max_ = max; }
    void Progress(int32_t position) override { console_.Progress(position, max_); }

private:
    Console& console_;
    int32_t max_ = 0;
};

// The sizes a fresh window shows before any series is read.
constexpr int32_t kUnreadMatrix = 256;

// The window's steps run directly, with no window model and no volume: the
// NIfTI file is read slice by slice as the save needs its slices.
int Convert(const Options& options, Console& console) {
    const std::vector<std::string> dicom_files = convert::ExpandDicomArguments(options.dicom);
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
    const convert::OutputFolderLocks locks = convert::OutputBatch::LockFoldersFor(dicom_files);
    ConsoleSink sink(console);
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
    convert::ImportPlan plan = convert::PlanImport(dicom_files, target, total, work, nullptr);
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

    // Placement on the series' grid by the geometry of both, volume by volume,
    // and whether each may be written, as the window decides it.
    const convert::VolumePlacements placements =
        reader ? convert::PlaceVolumes(plan, series, counts, NiftiGeometryOf(reader->Header()),
                                       place_by_geometry, options.swap_si, sink)
               : convert::VolumePlacements{};

    // "Save DICOM": every volume read, one after another, as one series.
    const std::string series_text =
        convert::NewSeriesNumberText(options.series_number, plan.survey.series_number);
    convert::VolumeSliceSources sources(reader.get(), placements, options.swap_si, plan, series, work);
    const convert::SaveRequest request{
        uid_root,
        DateTimeStampNow(),
        StrToInt(series_text),
        {geometry.matrix_x, geometry.matrix_y, geometry.pad_rows, geometry.pad_cols},
        FreshSeed(),
        &series.slice_files,
        &series.templates,
        options.exact};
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
    return 0;
}

}  // namespace

int RunConvert(int argc, char** argv) {
    Console console(isatty(STDERR_FILENO) == 1);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal_number, OnInterrupt);
    try {
        const Options options = ParseOptions(argc, argv);
        if (options.help) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        const int status = Convert(options, console);
        std::fflush(stdout);
        return status;
    } catch (const UsageError& error) {
        console.Error(error.what());
        std::fputs(kUsage, stderr);
        return 2;
    } catch (const std::bad_alloc&) {
        console.Error("Out of memory");
        return 1;
    } catch (const std::exception& error) {
        console.Error(error.what());
        return 1;
    }
}

}  // namespace qv::cli

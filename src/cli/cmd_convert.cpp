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

#include "app/uid_root.h"
#include "cli/commands.h"
#include "cli/terminal_text.h"
#include "convert/dicom_arguments.h"
#include "convert/output_file.h"
#include "convert/placement.h"
#include "convert/series_pipeline.h"
#include "convert/slice_sources.h"
#include "convert/uid_text.h"
#include "nifti/nifti_geometry.h"
#include "nifti/nifti_header.h"
#include "nifti/nifti_reader.h"
#include "ui/runtime.h"

namespace qv::cli {
namespace {

constexpr const char* kUsage =
    "usage: quorvane convert [--nifti FILE] [--swap-si] [--series-number N] [--target-volume T]\n"
    "                        [--total-volume N] [--uid-root ROOT] [--geometry auto|ignore] [--exact]\n"
    "                        DICOM...\n"
    "A DICOM argument is a file, or a folder standing for the regular files directly in it.\n"
    "--geometry auto (the default) places the NIfTI volume on the series' grid by the geometry of\n"
    "both and refuses a volume that is not on it; ignore takes the volume as loaded.\n"
    "--exact writes nothing unless every value is stored exactly (none rounded to the templates'\n"
    "step, clipped to their range, not a number or infinite).\n";

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options {
    std::optional<std::string> nifti;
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
        if (arg == "--nifti") slot = &options.nifti;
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
    }
    if (options.help) return options;
    if (options.series_number) {
        // Read as the window's edit is read at Save DICOM, but named here.
        int32_t number = 0;
        try {
            number = StrToInt(*options.series_number);
        } catch (const EConvertError&) {
            throw UsageError("--series-number needs a whole number, not '" + *options.series_number + "'");
        }
        if (number < 0) throw UsageError("--series-number must be 0 or more, not " + *options.series_number);
    }
    if (options.dicom.empty()) throw UsageError("no DICOM file or folder given");
    if (options.swap_si && !options.nifti)
        throw UsageError("--swap-si reverses the NIfTI volume: give --nifti");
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

// With --geometry auto, nothing is written for a volume that has an
// orientation but is not on the series' grid, or whose header sets one that
// cannot be used, nor for a placed volume that --swap-si would reverse.
void RefuseByGeometry(const convert::Placement& placement, const Options& options) {
    if (placement.outcome == convert::PlacementOutcome::kNotOnGrid) {
        char distance[32];
        std::snprintf(distance, sizeof distance, "%.2f", placement.largest_distance_mm);
        throw std::runtime_error(
            "nothing written: the NIfTI volume is not on the DICOM series' grid (largest " +
            std::string("distance ") + distance + " mm; " + placement.reason +
            "); --geometry ignore converts it as loaded");
    }
    if (placement.orientation_claimed) {
        throw std::runtime_error("nothing written: the NIfTI header sets an orientation, but " +
                                 placement.reason + "; --geometry ignore converts the volume as loaded");
    }
    if (options.swap_si && placement.outcome == convert::PlacementOutcome::kPlaced) {
        throw std::runtime_error(
            "nothing written: --swap-si contradicts the placement by geometry, which already puts every "
            "slice at its position; leave --swap-si out, or give --geometry ignore");
    }
}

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
    if (options.nifti) {
        reader = std::make_unique<NiftiReader>(*options.nifti, NiftiReader::HeaderCheck{}, false);
        for (const std::string& line : convert::NiftiOpenLines(*reader)) sink.Line(line);
        sink.Line(NiftiDatatypeName(reader->Header().datatype));
    }

    // "Open DICOM": the templates' headers; their values only when no NIfTI
    // volume replaces them.
    const convert::ImportPlan plan = convert::PlanImport(dicom_files, target, total, work, nullptr);
    const convert::SeriesGeometry& geometry = plan.survey.geometry;
    const bool read = plan.count > 0;
    const int32_t matrix_x = read ? geometry.matrix_x : kUnreadMatrix;
    const int32_t matrix_y = read ? geometry.matrix_y : kUnreadMatrix;
    const convert::ImportedSeries series =
        convert::ReadImport(plan, matrix_x, matrix_y, sink, {}, work, nullptr);
    sink.Progress(0);

    // Placement on the series' grid by the geometry of both.
    int32_t nifti_x = 0, nifti_y = 0, nifti_z = 0;
    convert::Placement placement;
    bool placed = false;
    if (reader) {
        const NiftiHeader& header = reader->Header();
        nifti_x = header.columns;
        nifti_y = header.rows;
        nifti_z = header.slices;
        if (place_by_geometry) {
            const NiftiGeometry nifti_geometry = NiftiGeometryOf(header);
            placement = convert::PlaceOnDicomGrid(nifti_geometry, series.grid);
            sink.Line(convert::GeometryLine(placement, nifti_geometry));
            RefuseByGeometry(placement, options);
            placed = placement.outcome == convert::PlacementOutcome::kPlaced;
        }
        if (placed) {
            nifti_x = matrix_x;
            nifti_y = matrix_y;
            nifti_z = plan.slices;
        }
    }

    if (reader && (nifti_x != matrix_x || nifti_y != matrix_y || nifti_z != plan.slices)) {
        throw std::runtime_error(
            "nothing written: the NIfTI volume is " + convert::VolumeSizeText(nifti_x, nifti_y, nifti_z) +
            " but the DICOM series is " + convert::VolumeSizeText(matrix_x, matrix_y, plan.slices) +
            "; their sizes must agree");
    }
    if (plan.slices == 0) throw std::runtime_error("nothing written: no DICOM image was read");

    // "Save DICOM".
    const std::string series_text =
        options.series_number.value_or(IntToStr(int64_t{plan.survey.series_number} + 50));
    const convert::SliceLayout layout{geometry.matrix_x, geometry.pad_rows, geometry.pad_cols};
    std::unique_ptr<convert::SliceSource> values;
    if (reader) {
        values = std::make_unique<convert::NiftiSlices>(*reader, placed ? &placement : nullptr,
                                                        options.swap_si, series.grid.rows,
                                                        series.grid.columns, layout, geometry.matrix_y);
    } else {
        values = std::make_unique<convert::TemplateSlices>(series, geometry, work, nullptr);
    }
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
            request, sink, [&values](int32_t s) { return values->Slice(s); }, work, nullptr);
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

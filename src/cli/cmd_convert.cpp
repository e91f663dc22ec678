// quorvane convert: what a user does in the window, in order: "Open NifTI",
// "Open DICOM", "Swap SI", the new series number, "Save DICOM". Memo lines go
// to stdout; left-out files and errors to stderr; a progress bar to stderr
// when it is a terminal.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/form_main.h"
#include "cli/commands.h"
#include "cli/terminal_text.h"
#include "convert/dicom_arguments.h"
#include "convert/output_file.h"
#include "convert/series_import.h"
#include "convert/series_writer.h"
#include "ui/application.h"
#include "ui/runtime.h"

namespace qv::cli {
namespace {

constexpr const char* kUsage =
    "usage: quorvane convert [--nifti FILE] [--swap-si] [--series-number N] [--target-volume T]\n"
    "                        [--total-volume N] [--uid-root ROOT] [--geometry auto|ignore] DICOM...\n"
    "A DICOM argument is a file, or a folder standing for the regular files directly in it.\n"
    "--geometry auto (the default) places the NIfTI volume on the series' grid by the geometry of\n"
    "both and refuses a volume that is not on it; ignore takes the volume as loaded.\n";

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options {
    std::optional<std::string> nifti;
    bool swap_si = false;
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

// The sizes of both sides, for the message of a save that cannot run.
std::string BothSizes(const TFormMain& form) {
    return "the NIfTI volume is " + convert::VolumeSizeText(form.MatrixX_N, form.MatrixY_N, form.MatrixZ_N) +
           " but the DICOM series is " +
           convert::VolumeSizeText(form.MatrixX_D, form.MatrixY_D, form.MatrixZ_D);
}

// With --geometry auto, nothing is written for a volume that has an
// orientation but is not on the series' grid, nor for a placed volume that
// --swap-si would reverse.
void RefuseByGeometry(const TFormMain& form, const Options& options) {
    if (!form.PlaceByGeometry || !form.PlacementChecked) return;
    const convert::Placement& placement = form.Placement_N;
    if (placement.outcome == convert::PlacementOutcome::kNotOnGrid) {
        char distance[32];
        std::snprintf(distance, sizeof distance, "%.2f", placement.largest_distance_mm);
        throw std::runtime_error(
            "nothing written: the NIfTI volume is not on the DICOM series' grid (largest " +
            std::string("distance ") + distance + " mm; " + placement.reason +
            "); --geometry ignore converts it as loaded");
    }
    if (options.swap_si && form.Placed_N) {
        throw std::runtime_error(
            "nothing written: --swap-si contradicts the placement by geometry, which already puts every "
            "slice at its position; leave --swap-si out, or give --geometry ignore");
    }
}

int Convert(const Options& options, Console& console) {
    const std::vector<std::string> dicom_files = convert::ExpandDicomArguments(options.dicom);
    if (dicom_files.empty()) throw std::runtime_error("no DICOM file given: the folders are empty");
    if (options.nifti && !std::filesystem::is_regular_file(*options.nifti))
        throw std::runtime_error("no such NIfTI file: " + *options.nifti);

    TFormMain form(nullptr, options.uid_root);
    form.PlaceByGeometry = options.geometry.value_or("auto") == "auto";
    form.KeepNiftiAsLoaded = false;  // one import: the placed volume is all that is needed
    form.MemoNIFTI.OnLineAdded = [&](const std::string& line) { console.Line(line); };
    form.MemoDICOM.OnLineAdded = [&](const std::string& line) { console.Line(line); };
    form.ProgressBar1.OnUpdate = [&](TControl&) {
        console.Progress(form.ProgressBar1.Position(), form.ProgressBar1.Max());
    };

    std::string failure;
    Application().OnShowException = [&](const std::string& message) { failure = message; };
    auto click = [&](TButton& button) {
        if (!Application().Run([&] { button.Click(); })) throw std::runtime_error(failure);
    };

    if (options.nifti) {
        form.OpenDialogNIFTI.Choose({*options.nifti});
        click(form.ButtonOpenNIFTY);
    }
    if (options.target_volume) form.EditTargetVolume.SetText(*options.target_volume);
    if (options.total_volume) form.EditTotalVolume.SetText(*options.total_volume);
    form.OpenDialogDICOM.Choose(dicom_files);
    click(form.ButtonOpenDICOM);
    RefuseByGeometry(form, options);
    if (options.swap_si) click(form.ButtonSwapSI);
    if (options.series_number) form.EditSeriesNumber.SetText(*options.series_number);

    if (!form.ButtonSaveDICOM.Enabled())
        throw std::runtime_error("nothing written: " + BothSizes(form) + "; their sizes must agree");
    if (form.MatrixZ_D == 0) throw std::runtime_error("nothing written: no DICOM image was read");
    try {
        click(form.ButtonSaveDICOM);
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
    } catch (const std::exception& error) {
        console.Error(error.what());
        return 1;
    }
}

}  // namespace qv::cli

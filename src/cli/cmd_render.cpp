// quorvane render: loads a volume as the window's open button does, shows it
// as the window would, and writes the 512 x 512 view as a PNG picture.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/form_main.h"
#include "cli/argument_reader.h"
#include "cli/commands.h"
#include "cli/option_values.h"
#include "cli/png_writer.h"
#include "cli/terminal_text.h"
#include "pipeline/dicom_arguments.h"
#include "pipeline/uid_root.h"
#include "ui/application.h"
#include "ui/runtime.h"

namespace qv::cli {
namespace {

// Goes to stdout with status 0 when help is asked for, and to stderr after the error line when the
// arguments are refused.
constexpr const char* kRenderUsage =
    "usage: quorvane render --nifti FILE [--nifti-volume T] [--swap-si] [--slice N] [--wl L] [--ww W]\n"
    "                       -o OUT.png\n"
    "       quorvane render --dicom FILE... [--target-volume T] [--total-volume N] [--nifti FILE]\n"
    "                       [--geometry auto|ignore] [--view nifti|dicom] [--seg SEG.dcm] [--slice N]\n"
    "                       [--wl L] [--ww W] -o OUT.png\n"
    "Loads a volume as the window does and writes its 512 x 512 view as a PNG picture.\n"
    "\n"
    "Options:\n"
    "  --nifti FILE            the NIfTI volume (.nii, .nii.gz, or either file of a .hdr/.img pair)\n"
    "  --nifti-volume T        volume T (from 1) of a 4-D NIfTI file (default: the first)\n"
    "  --dicom FILE...         DICOM files or folders, imported as \"Open DICOM\" does\n"
    "  --target-volume T       the volume of an interleaved series to show (default 1)\n"
    "  --total-volume N        the number of volumes the series holds (default 1)\n"
    "  --geometry auto|ignore  place the NIfTI volume on the DICOM grid by geometry (auto) or not\n"
    "  --view nifti|dicom      the view to draw (default: dicom when DICOM files are given)\n"
    "  --seg SEG.dcm           a segmentation of the series, drawn over the DICOM view\n"
    "  --swap-si               reverse the NIfTI slice order, as \"Swap SI\" does\n"
    "  --slice N               the slice to show, from 1 (default: the one shown after the load)\n"
    "  --wl L                  window level (default 20)\n"
    "  --ww W                  window width (default 40)\n"
    "  -o OUT.png              the picture to write\n"
    "  -h, --help              show this help\n";

// An empty string or an empty optional means the option was not given. The optional texts are
// handed to the form only when present, so the form's own initial values stand otherwise.
struct RenderOptions {
    std::string nifti;
    // Stays 0 without --nifti-volume, and goes to the form as it is.
    int32_t nifti_volume = 0;
    std::vector<std::string> dicom;
    std::optional<std::string> target_volume;
    std::optional<std::string> total_volume;
    bool swap_si = false;
    std::string geometry = "auto";
    std::string view;
    std::string segmentation;
    std::optional<int32_t> slice;
    std::optional<std::string> level;
    std::optional<std::string> width;
    std::string output;
    bool help = false;
};

// Fills `options` from the arguments.
void ParseOptions(int argc, char** argv, RenderOptions& options) {
    ArgumentReader reader(OptionSyntax::kSeparate);
    reader.Flag({"-h", "--help"}, options.help);
    reader.Flag({"--swap-si"}, options.swap_si);
    // Every argument up to the next option is a DICOM file or folder.
    reader.Values("--dicom", [&](const std::vector<std::string>& files) {
        // Appends, so files already taken from an earlier --dicom are kept.
        options.dicom.insert(options.dicom.end(), files.begin(), files.end());
        if (options.dicom.empty()) throw UsageError("--dicom needs at least one file or folder");
    });
    // Makes a handler that stores the option's text in the given string. It holds a reference, so
    // the string must live until Read has run; a default such as "auto" stays when the option is
    // absent.
    auto set = [](std::string& out) { return [&out](const std::string& text) { out = text; }; };
    reader.Value("--nifti", set(options.nifti));
    reader.Value("--target-volume", options.target_volume);
    reader.Value("--total-volume", options.total_volume);
    reader.Value("--geometry", set(options.geometry));
    reader.Value("--view", set(options.view));
    reader.Value("--seg", set(options.segmentation));
    reader.Value("--wl", options.level);
    reader.Value("--ww", options.width);
    reader.Value("-o", set(options.output));
    reader.Value("--nifti-volume",
                 [&](const std::string& text) { options.nifti_volume = NiftiVolumeOption(text); });
    reader.Value("--slice", [&](const std::string& text) {
        // Only the form of the number is checked here: the range depends on the slice count, which
        // ShowSlice knows after the load. The conversion error becomes a UsageError because
        // RunRender catches nothing else around the parsing.
        try {
            options.slice = StrToInt(text);
        } catch (const EConvertError&) {
            throw UsageError("--slice needs a whole number, not '" + text + "'");
        }
    });
    reader.Read(argc, argv);
    // Leaves before the checks below, so that --help works without an input or an output.
    if (options.help) return;
    if (!options.segmentation.empty() && options.dicom.empty())
        throw UsageError("--seg is drawn over its series: give --dicom FILE...");
    if (options.nifti.empty() && options.dicom.empty())
        throw UsageError("--nifti FILE or --dicom FILE... is required");
    if (options.swap_si && options.nifti.empty())
        throw UsageError("--swap-si reverses the NIfTI volume: give --nifti");
    if (options.output.empty()) throw UsageError("-o OUT.png is required");
    CheckGeometryOption(options.geometry);
    // An empty view passes: Render then chooses by whether DICOM files were given.
    if (!options.view.empty() && options.view != "nifti" && options.view != "dicom")
        throw UsageError("--view is nifti or dicom, not '" + options.view + "'");
    if (options.view == "nifti" && options.nifti.empty()) throw UsageError("--view nifti needs --nifti FILE");
    if (options.view == "dicom" && options.dicom.empty())
        throw UsageError("--view dicom needs --dicom FILE...");
    // Only an explicit nifti view has to be refused: --seg already requires --dicom, and with
    // DICOM files the default view is the DICOM one.
    if (!options.segmentation.empty() && options.view == "nifti")
        throw UsageError("--seg is drawn over the DICOM view, not --view nifti");
}

// The controls of the view being drawn.
struct ViewSide {
    // All members refer to controls and counts inside the form, so a ViewSide must not outlive it.
    TTrackBar& track_bar;
    const int32_t& slices;
    TEdit& level;
    TEdit& width;
    TPaintBox& paint_box;
};

// Moves the view to slice `number` (counted from 1). The coupling to the other
// view is held off meanwhile, so the other view's slice count cannot pull this
// one back.
void ShowSlice(TFormMain& form, const ViewSide& side, int32_t number) {
    // The user counts from 1 and the track bar from 0: of 12 slices, number 12 scrolls to position
    // 11, while 0 and 13 are refused. With no slices, every number is refused.
    if (number < 1 || number > side.slices) {
        throw std::runtime_error("slice " + IntToStr(number) + " is outside 1.." + IntToStr(side.slices));
    }
    const bool coupled = form.CheckBoxSync.Checked();
    form.CheckBoxSync.SetChecked(false);
    side.track_bar.UserScroll(number - 1);
    form.CheckBoxSync.SetChecked(coupled);
}

// Drives a form by its buttons in a fixed order: settings, NIfTI, DICOM, the placement checks, the
// swap, then slice, level and width, and last the painting and the picture. A step that fails
// throws, and RunRender turns that into status 1.
void Render(const RenderOptions& options) {
    // Render writes no UID: a bad UID root setting is no reason to refuse it.
    TFormMain form(nullptr, std::string(kDefaultUidRoot));
    std::string failure;
    // An error inside a button's handler arrives here as a message instead of as an exception. The
    // click helper throws it again when Run reports failure, so the steps after a failed load do
    // not run.
    Application().OnShowException = [&](const std::string& message) { failure = message; };
    auto click = [&](TButton& button) {
        if (!Application().Run([&] { button.Click(); })) throw std::runtime_error(failure);
    };
    auto print = [](const std::string& line) { PutLine(line, stdout); };
    form.MemoNIFTI.OnLineAdded = print;
    form.MemoDICOM.OnLineAdded = print;
    // These settings are made before the first click, so that they are in place when the loads
    // run.
    form.PlaceByGeometry = options.geometry == "auto";
    form.KeepNiftiAsLoaded = false;  // one import: the placed volume is all that is needed
    form.NiftiVolume = options.nifti_volume;
    if (!options.nifti.empty()) {
        form.OpenDialogNIFTI.Choose({options.nifti});
        click(form.ButtonOpenNIFTY);
    }
    if (!options.dicom.empty()) {
        // The texts go into the edit boxes as typed; nothing here checks that they are numbers.
        if (options.target_volume) form.EditTargetVolume.SetText(*options.target_volume);
        if (options.total_volume) form.EditTotalVolume.SetText(*options.total_volume);
        std::vector<std::string> files = convert::ExpandDicomArguments(options.dicom);
        // "Open DICOM" takes a segmentation among the files over the series.
        if (!options.segmentation.empty()) files.push_back(options.segmentation);
        form.OpenDialogDICOM.Choose(files);
        // A click without an error can still leave no image. The check after it also catches an
        // empty SliceFiles_D, since all_of over an empty range is true.
        click(form.ButtonOpenDICOM);
        // As convert does: a picture of a volume no file went into shows nothing true.
        if (std::all_of(form.SliceFiles_D.begin(), form.SliceFiles_D.end(),
                        [](const std::string& file) { return file.empty(); }))
            throw std::runtime_error("no DICOM image was read");
    }
    // The outcome counts only when a placement was checked. A volume off the grid ends the run
    // here, before anything is drawn.
    if (form.PlacementChecked && form.Placement_N.outcome == convert::PlacementOutcome::kNotOnGrid) {
        throw std::runtime_error("the NIfTI volume is not on the DICOM series' grid (" +
                                 form.Placement_N.reason + "); --geometry ignore shows it as loaded");
    }
    // Whether the volume was placed is known only after both loads, so this cannot be refused with
    // the other option conflicts in ParseOptions.
    if (options.swap_si && form.Placed_N) {
        throw std::runtime_error(
            "--swap-si contradicts the placement by geometry; leave it out, or give --geometry ignore");
    }
    if (options.swap_si) click(form.ButtonSwapSI);

    // With --nifti and --dicom both given and no --view, the DICOM view is drawn; with --nifti
    // alone, the NIfTI view.
    const bool dicom_view = options.view.empty() ? !options.dicom.empty() : options.view == "dicom";
    const ViewSide side =
        dicom_view
            ? ViewSide{form.TrackBarDICOM, form.MatrixZ_D, form.EditWL_D, form.EditWW_D, form.PaintBoxDICOM}
            : ViewSide{form.TrackBarNIFTI, form.MatrixZ_N, form.EditWL_N, form.EditWW_N, form.PaintBoxNIFTI};
    // Without --slice the view stays where the load left it.
    if (options.slice) ShowSlice(form, side, *options.slice);
    // Level and width must be set before Paint, which draws the pixels that are written.
    if (options.level) side.level.SetText(*options.level);
    if (options.width) side.width.SetText(*options.width);
    side.paint_box.Paint();
    const TCanvas& canvas = side.paint_box.Canvas;
    // Every refusal above comes before this line, so a render refused there leaves an existing
    // picture at the output path as it was.
    WritePng(options.output, canvas.Rgb().data(), canvas.Width(), canvas.Height());
}

}  // namespace

// Returns 0 for a written picture or the help, 2 with the usage text for refused arguments, and 1
// without it when the loading, drawing or writing fails.
int RunRender(int argc, char** argv) {
    RenderOptions options;
    try {
        ParseOptions(argc, argv, options);
    } catch (const UsageError& error) {
        PutLine(std::string("quorvane render: ") + error.what(), stderr);
        std::fputs(kRenderUsage, stderr);
        return 2;
    }
    if (options.help) {
        std::fputs(kRenderUsage, stdout);
        return 0;
    }
    try {
        Render(options);
    } catch (...) {
        // Pushes out the memo lines printed so far, so that they come before the error when both
        // streams go to the same place.
        std::fflush(stdout);
        PutLine("quorvane render: " + TApplication::CurrentExceptionMessage(), stderr);
        return 1;
    }
    return 0;
}

}  // namespace qv::cli

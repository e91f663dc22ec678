// quorvane render: loads a volume as the window's open button does, shows it
// as the window would, and writes the 512 x 512 view as a PNG picture.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "app/form_main.h"
#include "cli/commands.h"
#include "cli/png_writer.h"
#include "ui/application.h"
#include "ui/runtime.h"

namespace qv::cli {
namespace {

constexpr const char* kUsage =
    "usage: quorvane render --nifti FILE [--swap-si] [--slice N] [--wl L] [--ww W] -o OUT.png\n"
    "  --nifti FILE   the NIfTI volume (.nii or .nii.gz), loaded as \"Open NifTI\" loads it\n"
    "  --swap-si      reverse the slice order, as \"Swap SI\" does\n"
    "  --slice N      the slice to show, counted from 1 (default: the one shown after the load)\n"
    "  --wl L         window level (default 20)\n"
    "  --ww W         window width (default 40)\n"
    "  -o OUT.png     the picture to write\n";

struct RenderOptions {
    std::string nifti;
    bool swap_si = false;
    std::optional<int32_t> slice;
    std::optional<std::string> level;
    std::optional<std::string> width;
    std::string output;
    bool help = false;
};

// Fills `options` from the arguments; returns an error text, empty when fine.
std::string ParseOptions(int argc, char** argv, RenderOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&](std::string& out) -> bool {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--swap-si") {
            options.swap_si = true;
        } else if (arg == "--nifti" || arg == "--slice" || arg == "--wl" || arg == "--ww" || arg == "-o") {
            if (!value(text)) return std::string(arg) + " needs a value";
            if (arg == "--nifti") options.nifti = text;
            if (arg == "--wl") options.level = text;
            if (arg == "--ww") options.width = text;
            if (arg == "-o") options.output = text;
            if (arg == "--slice") {
                try {
                    options.slice = StrToInt(text);
                } catch (const EConvertError&) {
                    return "--slice needs a whole number, not '" + text + "'";
                }
            }
        } else {
            return "unknown option '" + std::string(arg) + "'";
        }
    }
    if (options.help) return {};
    if (options.nifti.empty()) return "--nifti FILE is required";
    if (options.output.empty()) return "-o OUT.png is required";
    return {};
}

// Moves the NIfTI view to slice `number` (counted from 1). The coupling to the
// other view is held off meanwhile, so the other view's slice count cannot
// pull this one back.
void ShowSlice(TFormMain& form, int32_t number) {
    if (number < 1 || number > form.MatrixZ_N) {
        throw std::runtime_error("slice " + IntToStr(number) + " is outside 1.." + IntToStr(form.MatrixZ_N));
    }
    const bool coupled = form.CheckBoxSync.Checked();
    form.CheckBoxSync.SetChecked(false);
    form.TrackBarNIFTI.UserScroll(number - 1);
    form.CheckBoxSync.SetChecked(coupled);
}

void Render(const RenderOptions& options) {
    TFormMain form;
    form.MemoNIFTI.OnLineAdded = [](const std::string& line) { std::printf("%s\n", line.c_str()); };
    form.OpenDialogNIFTI.Choose({options.nifti});
    form.ButtonOpenNIFTY.Click();
    if (options.swap_si) form.ButtonSwapSI.Click();
    if (options.slice) ShowSlice(form, *options.slice);
    if (options.level) form.EditWL_N.SetText(*options.level);
    if (options.width) form.EditWW_N.SetText(*options.width);
    form.PaintBoxNIFTIPaint(&form);
    const TCanvas& canvas = form.PaintBoxNIFTI.Canvas;
    WritePng(options.output, canvas.Rgb().data(), canvas.Width(), canvas.Height());
}

}  // namespace

int RunRender(int argc, char** argv) {
    RenderOptions options;
    const std::string error = ParseOptions(argc, argv, options);
    if (!error.empty()) {
        std::fprintf(stderr, "quorvane render: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    try {
        Render(options);
    } catch (...) {
        std::fprintf(stderr, "quorvane render: %s\n", TApplication::CurrentExceptionMessage().c_str());
        return 1;
    }
    return 0;
}

}  // namespace qv::cli

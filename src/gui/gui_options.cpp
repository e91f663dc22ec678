/*
 * Turns the command line of the window into a GuiOptions in one left-to-right pass, without
 * loading or opening anything itself. ParseGuiOptions matches each argument against the known
 * options, and the helpers check numbers and the labels written by "Save DICOM". The first problem
 * ends the pass with a message and no options, so a caller never sees a half-filled result. A
 * repeated option overwrites its earlier value, except --dicom, whose files add up.
 */
#include "gui/gui_options.h"

#include <string_view>

#include "output/output_names.h"
#include "ui/runtime.h"

namespace qv::gui {

// RunGui prints this right after an error line or alone for --help, so the text carries its own
// final newline. The extern declaration in the header gives this const pointer external linkage.
const char* const kGuiUsage =
    "usage: quorvane gui [--screenshot FILE.png] [--nifti FILE] [--nifti-volume T] [--dicom FILE|FOLDER...]\n"
    "                    [--swap-si] [--slice N] [--wl LEVEL] [--ww WIDTH] [--geometry auto|ignore]\n"
    "                    [--quit-after-ms MS] [--exact] [--allow-partial] [--no-sync] [--seg SEG.dcm]\n"
    "                    [--series-description TEXT] [--window LEVEL/WIDTH] [--keep-image-type]\n"
    "                    [--output-folder NAME] [--transfer-syntax explicit|keep]\n"
    "--nifti-volume T: volume T of a 4-D NIfTI file, opened now or later by \"Open NifTI\".\n"
    "--geometry ignore takes the NIfTI volume as loaded, as `quorvane convert --geometry ignore` does.\n"
    "--exact: \"Save DICOM\" writes nothing unless every value is stored exactly.\n"
    "--allow-partial: \"Save DICOM\" writes the slices that have a template when skipped files leave\n"
    "others of the volume without one, as `quorvane convert --allow-partial` does.\n"
    "--no-sync: \"Save DICOM\" reports the files without waiting until they are on disk.\n"
    "--seg: a segmentation of the series given with --dicom, drawn over the DICOM view.\n"
    "--series-description, --window, --keep-image-type, --output-folder, --transfer-syntax: what \"Save\n"
    "DICOM\" writes, as for `quorvane convert`.\n";

namespace {

// A lone "--" and anything with a single dash, such as "-5" or "-h", count as values, so a
// negative number can follow an option.
bool IsOption(std::string_view arg) {
    return arg.size() > 2 && arg.substr(0, 2) == "--";
}

// Text that is no integer and a number below lowest give the same empty result: with lowest 1,
// both "x" and "0" do. The caller words the message.
std::optional<int> ParseAtLeast(std::string_view text, int lowest) {
    try {
        const int value = StrToInt(text);
        if (value >= lowest) return value;
    } catch (const EConvertError&) {
    }
    return std::nullopt;
}

// One of the values "Save DICOM" writes, checked as the command line checks it.
std::string ParseLabel(std::string_view option, const std::string& value, convert::SeriesLabels& labels) {
    // Stays empty on success; the caller takes any other text as the reason to stop.
    std::string problem;
    if (option == "--series-description") {
        problem = convert::DescriptionProblem(value);
        if (problem.empty()) labels.description = value;
    } else if (option == "--window") {
        // Assigned even when the parse reports a problem, which does no harm because the caller
        // then drops the whole options object.
        labels.window = convert::ParseWindowChoice(value, &problem);
    } else {
        // The caller passes just three option names, so what remains here is --output-folder.
        problem = convert::OutputFolderNameProblem(value);
        if (problem.empty()) labels.output_folder = value;
    }
    return problem;
}

}  // namespace

std::optional<GuiOptions> ParseGuiOptions(int argc, const char* const* argv, std::string* error) {
    GuiOptions options;
    auto fail = [&](std::string message) -> std::optional<GuiOptions> {
        *error = std::move(message);
        return std::nullopt;
    };
    // Starts at 1 to skip the program name. A branch that takes a value moves i onto it, so the
    // loop's own step goes to the next option.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // False at the end of the line or when another option follows, so "--nifti --exact" is
        // reported as a missing file name.
        const bool has_value = i + 1 < argc && !IsOption(argv[i + 1]);
        if (arg == "-h" || arg == "--help") {
            // Parsing goes on, so a bad argument after --help is still an error.
            options.help = true;
        } else if (arg == "--swap-si") {
            options.swap_si = true;
        } else if (arg == "--exact") {
            options.exact = true;
        } else if (arg == "--allow-partial") {
            options.allow_partial = true;
        } else if (arg == "--no-sync") {
            options.no_sync = true;
        } else if (arg == "--keep-image-type") {
            options.labels.keep_image_type = true;
        } else if (arg == "--series-description" || arg == "--window" || arg == "--output-folder") {
            // Tests only that an argument is left, not has_value, so a description may itself
            // begin with "--".
            if (i + 1 >= argc) return fail(std::string(arg) + " needs a value");
            if (std::string problem = ParseLabel(arg, argv[++i], options.labels); !problem.empty())
                return fail(std::string(arg) + ": " + problem);
        } else if (arg == "--screenshot" || arg == "--nifti" || arg == "--seg") {
            if (!has_value) return fail(std::string(arg) + " needs a file name");
            (arg == "--screenshot" ? options.screenshot
             : arg == "--nifti"    ? options.nifti
                                   : options.segmentation) = argv[++i];
        } else if (arg == "--wl" || arg == "--ww") {
            // Typed text, as into the edits: a bad one is the paint's to report.
            if (i + 1 >= argc) return fail(std::string(arg) + " needs a value");
            (arg == "--wl" ? options.level : options.width) = argv[++i];
        } else if (arg == "--dicom") {
            if (!has_value) return fail("--dicom needs at least one file");
            while (i + 1 < argc && !IsOption(argv[i + 1])) options.dicom.emplace_back(argv[++i]);
        } else if (arg == "--transfer-syntax") {
            // A missing value becomes an empty view, which fails the comparison below and is
            // quoted as ''.
            const std::string_view value = i + 1 < argc ? std::string_view(argv[i + 1]) : std::string_view();
            if (value != "explicit" && value != "keep")
                return fail("--transfer-syntax is explicit or keep, not '" + std::string(value) + "'");
            options.labels.keep_transfer_syntax = value == "keep";
            ++i;
        } else if (arg == "--geometry") {
            const std::string_view value = i + 1 < argc ? std::string_view(argv[i + 1]) : std::string_view();
            if (value != "auto" && value != "ignore")
                return fail("--geometry is auto or ignore, not '" + std::string(value) + "'");
            options.place_by_geometry = value == "auto";
            ++i;
        } else if (arg == "--nifti-volume") {
            // has_value is tested first, so argv[i + 1] is not read past the end.
            const auto volume = has_value ? ParseAtLeast(argv[i + 1], 1) : std::nullopt;
            if (!volume) return fail("--nifti-volume needs a volume number from 1 on");
            options.nifti_volume = volume;
            ++i;
        } else if (arg == "--slice") {
            const auto slice = has_value ? ParseAtLeast(argv[i + 1], 1) : std::nullopt;
            if (!slice) return fail("--slice needs a slice number from 1 on");
            options.slice = slice;
            ++i;
        } else if (arg == "--quit-after-ms") {
            // Zero is allowed here, unlike for slices and volumes, which count from 1.
            const auto ms = has_value ? ParseAtLeast(argv[i + 1], 0) : std::nullopt;
            if (!ms) return fail("--quit-after-ms needs a number of milliseconds");
            options.quit_after_ms = ms;
            ++i;
        } else {
            return fail("unknown argument '" + std::string(arg) + "'");
        }
    }
    // Checked after the loop so that --seg may come before --dicom.
    if (!options.segmentation.empty() && options.dicom.empty())
        return fail("--seg is drawn over its series: give --dicom FILE...");
    return options;
}

}  // namespace qv::gui

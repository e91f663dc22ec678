// quorvane demo [DIR]: writes a sample study (a CT series of a phantom and a
// smoothed NIfTI volume of it) and converts it exactly as
// 'quorvane convert --nifti DIR/processed.nii DIR/dicom' does.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/terminal_text.h"
#include "demo/demo_study.h"
#include "pipeline/uid_root.h"

namespace qv::cli {
namespace {

constexpr const char* kDemoUsage =
    "usage: quorvane demo [-q] [DIR]\n"
    "Writes a sample study into DIR: DIR/dicom holds a CT series of a phantom, DIR/processed.nii a\n"
    "smoothed version of it; then converts the volume back into the study as a new series in\n"
    "DIR/dicom/New_DICOM; and writes its label map DIR/labels.nii (liver and lungs, named in\n"
    "DIR/labels.json) as a DICOM Segmentation object of the series in DIR/dicom/SEG.\n"
    "\n"
    "Options:\n"
    "  DIR          the folder to write into (default quorvane-demo)\n"
    "  -q, --quiet  print only warnings, errors and the summaries of the conversion and the segmentation\n"
    "  -h, --help   show this help\n";

// The same command as the command line's, argument for argument.
int RunLikeTheCommandLine(const std::string& command, const std::vector<std::string>& arguments,
                          int (*run)(int, char**)) {
    // The strings are copied so that the command gets writable char* arguments, as from main. All
    // words are in place before their addresses are taken: a later insertion could move the
    // strings and leave the pointers dangling.
    std::vector<std::string> words = {command};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    // The closing null follows the convention for argv and is not counted in argc: "convert" with
    // three arguments gives argc 4 and five pointers.
    argv.push_back(nullptr);
    return run(static_cast<int>(words.size()), argv.data());
}

// Counts the study's files that have a namesake in New_DICOM. It looks at names and file type, not
// at contents, and the error_code overload makes a missing file or folder count as not written
// instead of throwing.
int CountOutputs(const DemoStudy& study) {
    int count = 0;
    for (const std::filesystem::path& file : study.dicom_files) {
        std::error_code error;
        if (std::filesystem::is_regular_file(study.dicom_folder / "New_DICOM" / file.filename(), error))
            ++count;
    }
    return count;
}

}  // namespace

// Writes the study, converts it, then segments it, all in this process; each step starts only when
// the one before it succeeded. Wrong arguments return 2, a study that cannot be written 1.
int RunDemo(int argc, char** argv) {
    std::filesystem::path dir = "quorvane-demo";
    bool quiet = false;
    bool dir_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Arguments are taken from left to right, so help wins over what follows it but not over a
        // wrong argument before it.
        if (arg == "-h" || arg == "--help") {
            std::fputs(kDemoUsage, stdout);
            return 0;
        }
        if (arg == "-q" || arg == "--quiet") {
            quiet = true;
            continue;
        }
        // The empty test on the left guards arg[0]. A folder whose name starts with a dash can
        // still be given as ./-name.
        if ((!arg.empty() && arg[0] == '-') || dir_given || arg.empty()) {
            PutLine("quorvane demo: unexpected argument '" + arg + "'", stderr);
            std::fputs(kDemoUsage, stderr);
            return 2;
        }
        dir = arg;
        dir_given = true;
    }

    // Declared outside the try block because the paths and counts it receives are needed by all
    // the steps below.
    DemoStudy study;
    try {
        DemoStudyOptions options;
        options.uid_root = UidRootSetting();
        study = WriteDemoStudy(dir, options);
    } catch (const std::exception& error) {
        PutLine(std::string("quorvane demo: ") + error.what(), stderr);
        return 1;
    }
    // The raw paths are what the commands receive; the TerminalText forms are for printing and
    // must not be used to open files.
    const std::string dicom_path = study.dicom_folder.string();
    const std::string nifti_path = study.nifti_file.string();
    // Paths as the terminal may show them (the folder name is the user's).
    const std::string dicom = TerminalText(dicom_path);
    const std::string nifti = TerminalText(nifti_path);
    if (!quiet) {
        std::printf("Sample study written to %s:\n", TerminalText(dir.string()).c_str());
        std::printf("  %s: %d CT slices of %d x %d, 16-bit, Rescale Intercept %d, series %d \"%s\"\n",
                    dicom.c_str(), study.slices, study.size, study.size, study.rescale_intercept,
                    study.series_number, study.protocol_name.c_str());
        std::printf("  %s: the same volume smoothed, NIfTI-1 float, %d x %d x %d\n", nifti.c_str(),
                    study.size, study.size, study.slices);
        std::printf("Converting: quorvane convert --nifti %s %s\n", nifti.c_str(), dicom.c_str());
    }
    // The conversion may write to stderr, which does not wait for stdout's buffer; flushing keeps
    // the lines above ahead of its messages.
    std::fflush(stdout);

    std::vector<std::string> arguments = {"--nifti", nifti_path, dicom_path};
    // Put at the front so that --nifti stays next to its value.
    if (quiet) arguments.insert(arguments.begin(), "--quiet");
    const int status = RunLikeTheCommandLine("convert", arguments, RunConvert);
    const int written = CountOutputs(study);
    const std::string outputs = TerminalText((study.dicom_folder / "New_DICOM").string());
    // A status of 0 is not enough: if 3 of 4 slices have an output, the demo still stops here and
    // returns 1. A non-zero status from the conversion is passed on unchanged.
    if (status != 0 || written != study.slices) {
        std::fprintf(stderr, "quorvane demo: the conversion wrote %d of %d files to %s\n", written,
                     study.slices, outputs.c_str());
        return status != 0 ? status : 1;
    }
    // The conversion's own last line has said how many files went where.
    if (!quiet) {
        // The number is computed here, not read back from the new files: series 3 is announced as
        // 53.
        std::printf("They form the new series %d (Protocol Name \"Converted\")\n", study.series_number + 50);
        std::printf(
            "Look at them side by side: quorvane gui --nifti %s --dicom %s\n"
            "(or in the window: \"Open NifTI\" with %s, then \"Open DICOM\" with all files in %s)\n",
            nifti.c_str(), outputs.c_str(), nifti.c_str(), outputs.c_str());
    }

    // The label map of the liver and the lungs, as a segmentation of the series.
    const std::string labels_path = study.labels_file.string();
    const std::string labels_json_path = study.labels_json.string();
    if (!quiet)
        std::printf("Segmenting: quorvane seg --nifti %s --labels %s %s\n", TerminalText(labels_path).c_str(),
                    TerminalText(labels_json_path).c_str(), dicom.c_str());
    std::fflush(stdout);
    std::vector<std::string> seg_arguments = {"--nifti", labels_path, "--labels", labels_json_path,
                                              dicom_path};
    if (quiet) seg_arguments.insert(seg_arguments.begin(), "--quiet");
    // The segmentation's status becomes the demo's own. No files are counted after it, unlike
    // after the conversion.
    return RunLikeTheCommandLine("seg", seg_arguments, RunSeg);
}

}  // namespace qv::cli

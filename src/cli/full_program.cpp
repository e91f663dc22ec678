#include "cli/full_program.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "cli/network_options.h"
#include "cli/sibling_program.h"
#include "cli/terminal_text.h"
#include "dicom/file_bytes.h"
#include "seg/segmentation_reading.h"
#include "series/file_layout.h"
#include "series/native_template.h"

namespace qv::cli {
namespace {

constexpr const char* kFullProgram = "quorvane-full";
// The meta group of a file lies in its first bytes.
constexpr int64_t kMetaGroupBlock = 4096;

// The commands that need the toolkit whatever their arguments.
bool IsToolkitCommand(std::string_view command) {
    return command == "seg" || command == "send" || command == "echo" || command == "demo";
}

bool StartsWithDash(std::string_view arg) {
    return !arg.empty() && arg[0] == '-';
}

// convert: --send or any other option of the association, alone or with
// "=VALUE".
bool NamesNetworkOption(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (IsNetworkOption(arg.substr(0, arg.find('=')), "--send")) return true;
    }
    return false;
}

// info takes a segmentation for one unless --json or --all asks for the
// record: the files are read as its parser reads them.
bool InfoMeetsSegmentation(int argc, char** argv) {
    bool options_done = false;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!options_done && (arg == "--json" || arg == "--all")) return false;
        if (!options_done && arg == "--") options_done = true;
    }
    options_done = false;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!options_done && arg == "--") {
            options_done = true;
        } else if (options_done || arg.size() <= 1 || arg[0] != '-') {
            if (seg::MayBeSegmentationFile(argv[i])) return true;
        }
    }
    return false;
}

// A regular file, or a folder standing for the regular files directly in it,
// of which one passes the test. Nothing else is opened: an output named
// /dev/stdout, say, is no file to read.
bool HoldsFile(const std::string& path, bool (*test)(const std::string&)) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (fs::is_regular_file(status)) return test(path);
    if (!fs::is_directory(status)) return false;
    for (const fs::directory_entry& entry : fs::directory_iterator(path, error)) {
        std::error_code entry_error;
        if (entry.is_regular_file(entry_error) && test(entry.path().string())) return true;
    }
    return false;
}

// A file whose meta group names a compressed syntax: its samples are read by
// the codecs, which only the full program holds.
bool MayBeCompressedFile(const std::string& path) {
    dicom::FileBytes file(path, kMetaGroupBlock);
    return file.IsOpen() && convert::IsDecodableSyntax(convert::ReadFileMeta(file).transfer_syntax);
}

// Any argument that is no option, values of options included, stands for a
// file or folder that holds a compressed template.
bool MeetsCompressedFiles(int argc, char** argv) {
    for (int i = 2; i < argc; ++i)
        if (!StartsWithDash(argv[i]) && HoldsFile(argv[i], MayBeCompressedFile)) return true;
    return false;
}

// render draws a segmentation given with --seg or found among --dicom's files;
// every argument that is no option is looked at, values of options included.
bool RenderMeetsSegmentation(int argc, char** argv) {
    for (int i = 2; i < argc; ++i)
        if (std::string_view(argv[i]) == "--seg") return true;
    for (int i = 2; i < argc; ++i)
        if (!StartsWithDash(argv[i]) && HoldsFile(argv[i], seg::MayBeSegmentationFile)) return true;
    return false;
}

}  // namespace

bool NeedsFullProgram(int argc, char** argv) {
    if (argc < 2) return false;
    const std::string_view command = argv[1];
    if (IsToolkitCommand(command)) return true;
    if (command == "help") return argc == 3 && IsToolkitCommand(argv[2]);
    if (command == "convert") return NamesNetworkOption(argc, argv) || MeetsCompressedFiles(argc, argv);
    if (command == "info") return InfoMeetsSegmentation(argc, argv) || MeetsCompressedFiles(argc, argv);
    if (command == "render") return RenderMeetsSegmentation(argc, argv) || MeetsCompressedFiles(argc, argv);
    return false;
}

int RunFullProgram(int argc, char** argv) {
    const int error = ExecSiblingProgram(kFullProgram, argv);
    const std::string program = argc > 1 ? "quorvane " + std::string(argv[1]) : "quorvane";
    PutLine(program + ": sending, segmentations and compressed templates are not available (" + kFullProgram +
                ": " + std::strerror(error) + ", beside this program or in " + SiblingFolderFromBin() +
                "); 'quorvane convert' without --send, 'info' and 'render' work without it",
            stderr);
    return 2;
}

}  // namespace qv::cli

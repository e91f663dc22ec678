// quorvane send and quorvane echo: DICOM files to a PACS with C-STORE, and a
// check of the connection with C-ECHO, on DCMTK's network library.
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/argument_reader.h"
#include "cli/command_errors.h"
#include "cli/commands.h"
#include "cli/full/send_folder_holds.h"
#include "cli/full/send_report.h"
#include "cli/network_options.h"
#include "cli/terminal_text.h"
#include "net/dicom_send.h"
#include "net/send_arguments.h"

namespace qv::cli {
namespace {

// Ends inside the option list on purpose: PrintSendUsage appends the help line, then passes the
// text to UsageWithNetworkOptions, so another option belongs right after --to.
constexpr const char* kSendUsageHead =
    "usage: quorvane send --to AE@HOST:PORT [OPTION...] FILE|FOLDER...\n"
    "Sends DICOM files to a PACS (C-STORE), each in its own transfer syntax where the PACS takes it, else\n"
    "in Explicit or Implicit VR Little Endian. A FOLDER stands for the DICOM files directly in it (not\n"
    "its subfolders; hidden files are left out, other files that are not DICOM are skipped and counted).\n"
    "Prints a line for each file not stored and exits non-zero when any was not.\n"
    "\n"
    "Options:\n"
    "  --to AE@HOST:PORT        the PACS: its AE title, host and port\n";

constexpr const char* kEchoUsageHead =
    "usage: quorvane echo --to AE@HOST:PORT [OPTION...]\n"
    "Checks the connection to a PACS (C-ECHO).\n"
    "\n"
    "Options:\n"
    "  --to AE@HOST:PORT        the PACS: its AE title, host and port\n";

constexpr const char* kHelpLine = "  -h, --help               show this help\n";

// Prints the usage of echo as well as send; the head passed in is all that differs.
void PrintSendUsage(const char* head, std::FILE* out) {
    std::fputs(UsageWithNetworkOptions(std::string(head) + kHelpLine).c_str(), out);
}

// The returned function keeps the pointer, not a copy of the text. Both heads are string literals
// and live as long as the program; a head built at run time would have to outlive the function.
std::function<void(std::FILE*)> UsageOf(const char* head) {
    return [head](std::FILE* out) { PrintSendUsage(head, out); };
}

struct Arguments {
    NetworkArguments network;
    std::vector<std::string> names;
    bool help = false;
};

// Shared by both commands. The fields are registered as targets before Read runs, so parsed has to
// stay in place until Read is done.
Arguments ParseArguments(int argc, char** argv) {
    Arguments parsed;
    ArgumentReader reader(OptionSyntax::kWithEquals);
    reader.Names(parsed.names);
    reader.Flag({"-h", "--help"}, parsed.help);
    AddNetworkOptions(reader, parsed.network, "--to");
    reader.Read(argc, argv);
    return parsed;
}

}  // namespace

int RunSend(int argc, char** argv) {
    const std::string program = "quorvane send";
    return WithErrorsReported(ErrorLineOf(program), UsageOf(kSendUsageHead), [&] {
        const Arguments arguments = ParseArguments(argc, argv);
        // Comes before the checks below, so that --help works with neither --to nor a file.
        if (arguments.help) {
            PrintSendUsage(kSendUsageHead, stdout);
            return 0;
        }
        const NetworkSettings settings = CheckNetworkArguments(arguments.network, "--to");
        if (arguments.names.empty()) throw UsageError("no DICOM file or folder given");
        // Taken before the folders are listed and released when the lambda ends, so the list and
        // the whole send fall under one hold. Taken any later, a conversion could replace files
        // between the listing and the sending.
        const SendFolderHolds holds(arguments.names);
        const net::SendList list = net::ExpandSendArguments(arguments.names);
        // Printed ahead of the empty check, so a folder with 3 other files and no DICOM still
        // reports "Skipped 3 files that are not DICOM in the folders" before the error.
        if (list.skipped > 0)
            PutLine("Skipped " + std::to_string(list.skipped) +
                        (list.skipped == 1 ? " file that is not DICOM" : " files that are not DICOM") +
                        " in the folders",
                    stdout);
        if (list.files.empty()) throw std::runtime_error("no DICOM file to send");
        // The count of files not stored is reduced to 0 or 1, because an exit status keeps only
        // its low 8 bits: 256 failed files would otherwise read as success.
        return SendAndReport(settings, list.files, program) == 0 ? 0 : 1;
    });
}

int RunEcho(int argc, char** argv) {
    const std::string program = "quorvane echo";
    return WithErrorsReported(ErrorLineOf(program), UsageOf(kEchoUsageHead), [&] {
        const Arguments arguments = ParseArguments(argc, argv);
        if (arguments.help) {
            PrintSendUsage(kEchoUsageHead, stdout);
            return 0;
        }
        // Checked before the network arguments, so a stray name is reported even when --to is
        // missing too.
        if (!arguments.names.empty()) throw UsageError("echo takes no files: '" + arguments.names[0] + "'");
        const NetworkSettings settings = CheckNetworkArguments(arguments.network, "--to");
        // The ok line follows whenever this call returns; a failed echo has to throw to be
        // reported as one.
        net::Echo(settings.target, settings.options);
        PutLine("Echo from " + net::TargetText(settings.target) + ": ok", stdout);
        return 0;
    });
}

}  // namespace qv::cli

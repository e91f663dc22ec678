// The subcommands of the command line; each lives in its own file. Those in
// full/ stand on DCMTK and only quorvane-full holds them.
#pragma once

#include <string>
#include <vector>

namespace qv::cli {

struct NetworkSettings;

int RunInfo(int argc, char** argv);    // quorvane info [--json] FILE...
int RunRender(int argc, char** argv);  // quorvane render ...

// quorvane convert ...: with `send` null, --send is refused (quorvane hands it
// to the full program before it gets here).
using SeriesSender = void (*)(const NetworkSettings& settings, const std::vector<std::string>& files);
int RunConvertSending(int argc, char** argv, SeriesSender send);
int RunConvert(int argc, char** argv);  // without a sender

// full/
int RunConvertAndSend(int argc, char** argv);  // with the sender to a PACS
int RunDemo(int argc, char** argv);            // quorvane demo [DIR]
int RunSeg(int argc, char** argv);             // quorvane seg --nifti LABELS ... DICOM...
int RunSend(int argc, char** argv);            // quorvane send --to AE@HOST:PORT FILE|FOLDER...
int RunEcho(int argc, char** argv);            // quorvane echo --to AE@HOST:PORT

// Replaces this process with the window's program, passing argv[first_option]
// on; returns (non-zero) only when the window is missing, having said so.
int LaunchWindow(int argc, char** argv, int first_option);

}  // namespace qv::cli

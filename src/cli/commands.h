// The subcommands of the command line; each lives in its own file.
#pragma once

#include <string>
#include <vector>

namespace qv::cli {

struct NetworkSettings;

int RunInfo(int argc, char** argv);     // quorvane info [--json] FILE...
int RunRender(int argc, char** argv);   // quorvane render ...
int RunConvert(int argc, char** argv);  // quorvane convert ..., refusing --send
// Sends the new series' files (convert --send) once they are all in place.
using SeriesSender = void (*)(const NetworkSettings& settings, const std::vector<std::string>& files);
int RunConvertSending(int argc, char** argv, SeriesSender send);  // quorvane convert ...
int RunConvertAndSend(int argc, char** argv);                     // with the PACS sender (the full program)
int RunDemo(int argc, char** argv);                               // quorvane demo [DIR]
int RunSeg(int argc, char** argv);                                // quorvane seg --nifti LABELS ... DICOM...
int RunSend(int argc, char** argv);  // quorvane send --to AE@HOST:PORT FILE|FOLDER...
int RunEcho(int argc, char** argv);  // quorvane echo --to AE@HOST:PORT

// Replaces this process with the window's program, passing argv[first_option]
// on; returns (non-zero) only when the window is missing, having said so.
int LaunchWindow(int argc, char** argv, int first_option);

}  // namespace qv::cli

// The subcommands of the command line; each lives in its own file.
#pragma once

namespace qv::cli {

int RunInfo(int argc, char** argv);     // quorvane info [--json] FILE...
int RunRender(int argc, char** argv);   // quorvane render ...
int RunConvert(int argc, char** argv);  // quorvane convert ...
int RunDemo(int argc, char** argv);     // quorvane demo [DIR]
int RunGui(int argc, char** argv);      // quorvane gui [--screenshot FILE.png ...]

}  // namespace qv::cli

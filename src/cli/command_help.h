// The help texts that main.cpp prints itself: the top-level usage and the
// window's options (the window's program may be missing from this build).
#pragma once

#include <cstdio>

namespace qv::cli {

void PrintUsage(std::FILE* out);
void PrintGuiHelp(std::FILE* out);
// "quorvane VERSION", the version of the build.
void PrintVersion(std::FILE* out);

}  // namespace qv::cli

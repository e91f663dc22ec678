// The programs `quorvane` starts in its place, the window's and the full
// command line: beside it in a build folder, in the installation's libexec
// folder when installed.
#pragma once

namespace qv::cli {

// The libexec folder as seen from the folder of `quorvane`, for messages.
const char* SiblingFolderFromBin();

// Replaces this process with program `name` and these arguments (null at
// their end). Returns only when it could not be started, with the errno of
// the last try (ENOENT when it is nowhere).
int ExecSiblingProgram(const char* name, char* const* args);

}  // namespace qv::cli

// The commands that stand on the DICOM toolkit (DCMTK) run in the full
// program, quorvane-full, which holds every command; `quorvane` hands such a
// command over whole, before it does anything, so that its other commands
// start without loading the toolkit.
#pragma once

namespace qv::cli {

// Whether `quorvane ARGS` needs the toolkit: seg, send, echo and demo (which
// writes a segmentation), their help, convert with a network option, info on
// a file and render over files that name the Segmentation class, and render
// --seg. It may say so of a command that would not (a file named like an
// option, say): the full program runs every command the same.
bool NeedsFullProgram(int argc, char** argv);

// Replaces this process with the full program, given the same arguments.
// Returns 2 only when it is missing, having said so in one line.
int RunFullProgram(int argc, char** argv);

}  // namespace qv::cli

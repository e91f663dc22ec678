// How the program's heap serves the buffers of one file at a time.
#pragma once

namespace qv {

// Every template, NIfTI slice and pixel buffer of a few MiB is allocated and
// released once per file. By default the C library maps each such block anew
// (and fresh pages cost a fault each, hundreds per file) and returns the top
// of the heap to the system as soon as it is free; this keeps them in the
// heap, reused from one file to the next. Volumes have mappings of their own
// and are not affected. Call once at the start of a program.
void KeepPerFileBuffersInTheHeap();

}  // namespace qv

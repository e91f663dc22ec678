// Whether a volume of 32-bit floats can be built on this machine before
// anything changes for it. A header can claim any size; the memory a volume
// takes must follow what the machine can give.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

// Bytes of memory the system reports as available now (MemAvailable), or the
// physical memory when that cannot be read.
uint64_t AvailableMemoryBytes();

// "X x Y x Z (N MiB)": a volume's extents and its float bytes, for messages.
std::string VolumeBytesText(int64_t columns, int64_t rows, int64_t slices);

// The empty text when columns x rows x slices floats fit in the available
// memory, else a one-line reason that names `name` (the file the size comes
// from) and the size asked for. Extents of 0 or below always fit.
std::string VolumeMemoryProblem(const std::string& name, int64_t columns, int64_t rows, int64_t slices);

// Throws std::runtime_error with VolumeMemoryProblem's text when it is not empty.
void CheckVolumeMemory(const std::string& name, int64_t columns, int64_t rows, int64_t slices);

}  // namespace qv

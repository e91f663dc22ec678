// The gzip reader built on ISA-L's inflate, compiled in when the library is
// found (QUORVANE_HAVE_ISAL); zlib's reader stands in otherwise.
#pragma once

#ifdef QUORVANE_HAVE_ISAL

#include <cstdint>
#include <memory>
#include <string>

#include "nifti/nifti_source.h"

namespace qv {

// Takes ownership of `fd`, which holds a gzip stream from its first byte.
std::unique_ptr<NiftiSource> OpenIsalGzipSource(std::string path, int fd, int64_t file_size);

}  // namespace qv

#endif

#include "app/heap_tuning.h"

#include <cstdlib>  // defines __GLIBC__ on the GNU C library
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qv {

void KeepPerFileBuffersInTheHeap() {
#if defined(__GLIBC__)
    // Blocks up to 32 MiB come from the heap; up to 64 MiB of free heap top is kept.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

}  // namespace qv

#include <cstdio>

#include "cli/commands.h"

namespace qv::cli {

int RunInfo(int, char**) {
    std::fprintf(stderr, "quorvane: 'info' is not available in this build\n");
    return 2;
}

}  // namespace qv::cli

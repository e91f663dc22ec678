#include <cstdio>

#include "cli/commands.h"

namespace qv::cli {

int RunRender(int, char**) {
    std::fprintf(stderr, "quorvane: 'render' is not available in this build\n");
    return 2;
}

}  // namespace qv::cli

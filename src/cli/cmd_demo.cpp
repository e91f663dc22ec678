/*
 * Refuses the command with a line on stderr and status 2.
 */
#include <cstdio>

#include "cli/commands.h"

namespace qv::cli {

int RunDemo(int, char**) {
    std::fprintf(stderr, "quorvane: 'demo' is not available in this build\n");
    return 2;
}

}  // namespace qv::cli

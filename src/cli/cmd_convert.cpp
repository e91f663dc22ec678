#include <cstdio>

#include "cli/commands.h"

namespace qv::cli {

int RunConvert(int, char**) {
    std::fprintf(stderr, "quorvane: 'convert' is not available in this build\n");
    return 2;
}

}  // namespace qv::cli

// An interrupted convert or seg leaves no half-written file behind.
#pragma once

namespace qv::cli {

// From now on SIGINT, SIGTERM and SIGHUP remove the file being written, then
// end the program as the signal would have.
void RemoveOutputOnInterrupt();

}  // namespace qv::cli

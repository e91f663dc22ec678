/*
 * Removes pending output when a signal ends the program.
 */
#include "cli/interrupt_cleanup.h"

#include <csignal>

#include "output/output_batch.h"

namespace qv::cli {
namespace {

extern "C" void OnInterrupt(int signal_number) {
    convert::RemovePendingOutput();
    // Restored before the raise, which would otherwise call this handler again instead of ending
    // the process.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

}  // namespace

void RemoveOutputOnInterrupt() {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal_number, OnInterrupt);
}

}  // namespace qv::cli

// quorvane convert --send: the conversion whole, then its new series to the
// PACS, all in one run (which holds the New_DICOM folders throughout).
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/full/send_report.h"
#include "net/dicom_send.h"

namespace qv::cli {
namespace {

// The new series, whole in its folders, to the PACS; a send that fails
// leaves the folders as written.
void SendNewSeries(const NetworkSettings& settings, const std::vector<std::string>& files) {
    std::fflush(stdout);
    size_t not_sent = 0;
    try {
        not_sent = SendAndReport(settings, files, "quorvane convert");
    } catch (const net::AssociationError& error) {
        throw std::runtime_error(std::string(error.what()) + "; the new series is written but not sent");
    }
    if (not_sent > 0)
        throw std::runtime_error(
            std::to_string(not_sent) + " of " + std::to_string(files.size()) +
            " new files were not sent (named above); the new series is written as it is");
}

}  // namespace

int RunConvertAndSend(int argc, char** argv) {
    return RunConvertSending(argc, argv, SendNewSeries);
}

}  // namespace qv::cli

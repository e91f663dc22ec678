/*
 * Runs a send and turns its results into console output. SendFiles reports to a SendProgress sink
 * file by file, which writes failures and warnings to stderr; the results it returns are then
 * counted for the summary on stdout and the return value.
 */
#include "cli/full/send_report.h"

#include <unistd.h>

#include <cstdio>

#include "cli/progress_line.h"
#include "cli/terminal_text.h"
#include "net/dicom_send.h"

namespace qv::cli {
namespace {

// A progress line on a terminal's stderr, cleared before any other line.
class SendProgress : public net::SendSink {
public:
    explicit SendProgress(std::string program)
        : program_(std::move(program)), progress_(isatty(STDERR_FILENO) == 1) {}
    ~SendProgress() override { progress_.Clear(); }
    SendProgress(const SendProgress&) = delete;
    SendProgress& operator=(const SendProgress&) = delete;

    // The progress line is cleared first and drawn again last, so that a message never lands on
    // the same row.
    void FileDone(const net::FileResult& result, size_t done, size_t total) override {
        progress_.Clear();
        if (result.outcome == net::SendOutcome::kNotSent)
            PutLine(program_ + ": Not sent: " + result.path + " (" + result.reason + ")", stderr);
        if (result.outcome == net::SendOutcome::kStoredWithWarning)
            PutLine(program_ + ": warning: " + result.path + ": " + result.reason, stderr);
        progress_.Show("Sending " + std::to_string(done) + "/" + std::to_string(total));
    }

private:
    std::string program_;
    ProgressLine progress_;
};

}  // namespace

size_t SendAndReport(const NetworkSettings& settings, const std::vector<std::string>& files,
                     const std::string& program) {
    std::vector<net::FileResult> results;
    {
        // The inner scope ends the progress line before the summary is printed. When SendFiles
        // throws, unwinding clears it as well, and no summary appears.
        SendProgress progress(program);
        results = net::SendFiles(settings.target, files, settings.options, &progress);
    }
    size_t stored = 0;
    for (const net::FileResult& result : results) stored += net::IsStored(result) ? 1 : 0;
    std::fflush(stderr);
    PutLine("Sent " + std::to_string(stored) + " of " + std::to_string(results.size()) +
                (results.size() == 1 ? " file to " : " files to ") + net::TargetText(settings.target),
            stdout);
    // Counted over the results, not the files passed in: 10 results with 8 stored return 2.
    return results.size() - stored;
}

}  // namespace qv::cli

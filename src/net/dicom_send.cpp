#include "net/dicom_send.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/scu.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <variant>

#include "net/association.h"
#include "net/dcmtk_log.h"
#include "net/file_survey.h"
#include "net/send_batches.h"

namespace qv::net {
namespace {

// A peer that closes the connection while a file goes must fail that file,
// not end the program: writing to a closed socket raises SIGPIPE.
class IgnoredBrokenPipe {
public:
    IgnoredBrokenPipe() : before_(std::signal(SIGPIPE, SIG_IGN)) {}
    ~IgnoredBrokenPipe() { std::signal(SIGPIPE, before_); }
    IgnoredBrokenPipe(const IgnoredBrokenPipe&) = delete;
    IgnoredBrokenPipe& operator=(const IgnoredBrokenPipe&) = delete;

private:
    void (*before_)(int);
};

std::string StatusText(Uint16 status) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(status));
    return std::string("status ") + hex + " " + DU_cstoreStatusString(status);
}

bool IsUncompressed(const std::string& syntax) {
    return !DcmXfer(syntax.c_str()).isEncapsulated();
}

// The accepted context a file goes in: its own transfer syntax, else, where
// DCMTK can change it without a codec, Explicit or Implicit VR Little Endian.
// Zero when the PACS took none of them.
T_ASC_PresentationContextID ContextFor(DcmSCU& scu, const SendableFile& file) {
    if (const T_ASC_PresentationContextID id =
            scu.findPresentationContextID(file.sop_class.c_str(), file.transfer_syntax.c_str()))
        return id;
    if (!IsUncompressed(file.transfer_syntax)) return 0;
    for (const char* syntax :
         {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax})
        if (const T_ASC_PresentationContextID id =
                scu.findPresentationContextID(file.sop_class.c_str(), syntax))
            return id;
    return 0;
}

std::string NoContextReason(DcmSCU& scu, const SendableFile& file) {
    const std::string name = SopClassName(file.sop_class);
    if (scu.findAnyPresentationContextID(file.sop_class.c_str(), "") == 0)
        return "the PACS does not take " + name;
    return "the PACS does not take " + name + " in " + TransferSyntaxName(file.transfer_syntax);
}

// Sends one file on the association; the result says how it went. An
// exchange that failed (no answer in time, a broken connection) ends the
// association, so that the next file goes on a fresh one.
FileResult StoreOne(Association& association, const std::string& path, const SendableFile& file,
                    uint32_t timeout_seconds) {
    FileResult result{path, SendOutcome::kNotSent, {}};
    DcmSCU& scu = association.Scu();
    const T_ASC_PresentationContextID context = ContextFor(scu, file);
    if (context == 0) {
        result.reason = NoContextReason(scu, file);
        return result;
    }
    // DCMTK reports a store the PACS refused as a success of the exchange:
    // the response's status says whether the file was stored.
    Uint16 status = 0xFFFF;
    const OFCondition sent = scu.sendSTORERequest(context, OFFilename(path.c_str()), nullptr, status);
    if (sent.bad()) {
        result.reason = sent == DIMSE_NODATAAVAILABLE
                            ? "no answer from the PACS within " + std::to_string(timeout_seconds) + " s"
                            : FirstLine(sent.text());
        association.Abort();
        return result;
    }
    if (status == STATUS_Success) {
        result.outcome = SendOutcome::kStored;
    } else if (DICOM_WARNING_STATUS(status)) {
        result.outcome = SendOutcome::kStoredWithWarning;
        result.reason = "the PACS stored it with a warning, " + StatusText(status);
    } else {
        result.reason = "the PACS refused it, " + StatusText(status);
    }
    return result;
}

}  // namespace

bool IsStored(const FileResult& result) {
    return result.outcome != SendOutcome::kNotSent;
}

std::vector<FileResult> SendFiles(const PacsTarget& target, const std::vector<std::string>& files,
                                  const AssociationOptions& options, SendSink* sink) {
    IgnoredBrokenPipe ignored_broken_pipe;
    std::vector<FileResult> results(files.size());
    std::vector<std::optional<SendableFile>> surveyed(files.size());
    size_t done = 0;
    auto finish = [&](size_t at, FileResult result) {
        results[at] = std::move(result);
        ++done;
        if (sink) sink->FileDone(results[at], done, files.size());
    };
    for (size_t at = 0; at < files.size(); ++at) {
        std::variant<SendableFile, std::string> survey = SurveyFile(files[at]);
        if (auto* reason = std::get_if<std::string>(&survey))
            finish(at, {files[at], SendOutcome::kNotSent, *reason});
        else
            surveyed[at] = std::get<SendableFile>(std::move(survey));
    }

    bool first = true;
    for (const Batch& batch : Batches(surveyed)) {
        auto fail_from = [&](size_t place, const std::string& reason) {
            for (; place < batch.files.size(); ++place)
                finish(batch.files[place], {files[batch.files[place]], SendOutcome::kNotSent, reason});
        };
        std::optional<Association> association;
        try {
            association.emplace(target, options, batch.proposals);
        } catch (const AssociationError& error) {
            if (first) throw;
            fail_from(0, error.what());
            continue;
        }
        first = false;
        // An association lost or ended on a file is opened again for the
        // next one; each carries at least one file, so this ends.
        for (size_t place = 0; place < batch.files.size(); ++place) {
            const size_t at = batch.files[place];
            if (!association->Connected()) {
                association.reset();
                try {
                    association.emplace(target, options, batch.proposals);
                } catch (const AssociationError& error) {
                    fail_from(place, error.what());
                    break;
                }
            }
            finish(at, StoreOne(*association, files[at], *surveyed[at], options.timeout_seconds));
        }
        if (association) association->Release();
    }
    return results;
}

void Echo(const PacsTarget& target, const AssociationOptions& options) {
    IgnoredBrokenPipe ignored_broken_pipe;
    Association association(target, options,
                            {{UID_VerificationSOPClass, {UID_LittleEndianImplicitTransferSyntax}}});
    const OFCondition echoed = association.Scu().sendECHORequest(0);
    association.Release();
    if (echoed.bad())
        throw std::runtime_error("no echo from " + TargetText(target) + ": " + FirstLine(echoed.text()));
}

}  // namespace qv::net

/*
 * Opens a DCMTK association in the constructor and ends it in Release, Abort or the destructor.
 * NewScu first picks a plain or a TLS object; the constructor then sets names, timeouts and
 * proposals, initialises the network and negotiates, in that order, since negotiation uses all
 * that was set before it. A failed proposal, network setup or negotiation throws AssociationError,
 * so an object that exists began connected, though the connection may be lost later.
 */
#include "net/association.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmnet/scu.h>
#include <dcmtk/dcmtls/tlsscu.h>

#include "net/dcmtk_log.h"
#include "net/dicom_send.h"

namespace qv::net {
namespace {

std::unique_ptr<DcmSCU> NewScu(const AssociationOptions& options) {
    if (!options.tls) return std::make_unique<DcmSCU>();
    auto scu = std::make_unique<DcmTLSSCU>();
    // The PACS must show a certificate signed by a trusted one. Trusted
    // certificates go in as files: DCMTK 3.6.7 hangs on a folder of them.
    scu->setPeerCertVerification(DCV_requireCertificate);
    scu->addTrustedCertFile(options.tls->trusted.c_str());
    // An empty passphrase: DCMTK would otherwise ask for one on the terminal.
    if (!options.tls->certificate.empty())
        scu->enableAuthentication(options.tls->private_key.c_str(), options.tls->certificate.c_str(), "");
    return scu;
}

}  // namespace

Association::Association(const PacsTarget& target, const AssociationOptions& options,
                         const std::vector<ContextProposal>& proposals)
    : scu_(NewScu(options)) {
    SilenceDcmtkLog();
    const std::string where = TargetText(target);
    DcmSCU& scu = *scu_;
    scu.setAETitle(options.calling_ae.c_str());
    scu.setPeerAETitle(target.ae_title.c_str());
    scu.setPeerHostName(target.host.c_str());
    scu.setPeerPort(target.port);
    scu.setConnectionTimeout(static_cast<Sint32>(options.timeout_seconds));
    scu.setACSETimeout(options.timeout_seconds);
    // The DIMSE timeout counts only in non-blocking mode; in blocking mode DCMTK would wait for an
    // answer without limit.
    scu.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    scu.setDIMSETimeout(options.timeout_seconds);
    // A file in Implicit VR goes in Explicit VR where that is what the PACS
    // took, and the other way round.
    scu.setDatasetConversionMode(OFTrue);
    // Two proposals may share a SOP class. Each becomes a context of its own, so the PACS can
    // accept several transfer syntaxes for that class side by side.
    for (const ContextProposal& proposal : proposals) {
        OFList<OFString> syntaxes;
        for (const std::string& syntax : proposal.transfer_syntaxes) syntaxes.push_back(syntax.c_str());
        if (scu.addPresentationContext(proposal.sop_class.c_str(), syntaxes).bad())
            throw AssociationError("cannot propose " + SopClassName(proposal.sop_class));
    }
    if (const OFCondition init = scu.initNetwork(); init.bad()) {
        if (options.tls)
            throw AssociationError(
                "cannot set up TLS with the certificate, key (PEM, not encrypted) and trusted "
                "certificate given: " +
                FirstLine(init.text()));
        throw AssociationError("cannot set up the network: " + FirstLine(init.text()));
    }
    const OFCondition negotiated = scu.negotiateAssociation();
    // A rejection is a bad condition too, so it is tested first; otherwise a PACS that did answer
    // would be reported as out of reach.
    if (negotiated == DUL_ASSOCIATIONREJECTED)
        throw AssociationError(where + " refused the association (is " + target.ae_title +
                               " its AE title, and " + options.calling_ae + " one it accepts?)");
    if (negotiated.bad())
        throw AssociationError("cannot reach " + where + (options.tls ? " over TLS: " : ": ") +
                               FirstLine(negotiated.text()));
}

Association::~Association() {
    // Does not run when the constructor throws; then only scu_ is destroyed.
    if (Connected()) Release();
}

bool Association::Connected() const {
    return scu_ && scu_->isConnected();
}

void Association::Release() {
    // A second call, or one after Abort, does nothing, so the destructor may follow an explicit
    // Release.
    if (!Connected()) return;
    if (scu_->releaseAssociation().bad()) scu_->abortAssociation();
}

void Association::Abort() {
    if (Connected()) scu_->abortAssociation();
}

std::string SopClassName(const std::string& uid) {
    // The UID goes in twice: as the key to look up and as the default returned when DCMTK has no
    // name for it.
    return dcmFindNameOfUID(uid.c_str(), uid.c_str());
}

std::string TransferSyntaxName(const std::string& uid) {
    const DcmXfer syntax(uid.c_str());
    return syntax.getXfer() == EXS_Unknown ? uid : syntax.getXferName();
}

}  // namespace qv::net

// One association with a PACS on DCMTK: plain or TLS, opened with the
// presentation contexts asked for, released (or aborted) when it goes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "net/pacs_target.h"

class DcmSCU;

namespace qv::net {

// One abstract syntax and the transfer syntaxes proposed for it, in order.
struct ContextProposal {
    std::string sop_class;
    std::vector<std::string> transfer_syntaxes;
    bool operator==(const ContextProposal&) const = default;
};

// A presentation context takes an odd id from 1 to 255.
inline constexpr size_t kLargestContextCount = 128;

class Association {
public:
    // Connects, negotiates and keeps the association open. Throws
    // AssociationError (one line) when it cannot.
    Association(const PacsTarget& target, const AssociationOptions& options,
                const std::vector<ContextProposal>& proposals);
    ~Association();
    Association(const Association&) = delete;
    Association& operator=(const Association&) = delete;

    DcmSCU& Scu() { return *scu_; }
    bool Connected() const;
    // Releases the association; a failed release aborts it.
    void Release();
    // Ends the association at once, as after an exchange that failed half
    // way: a late answer must never be read as the next file's.
    void Abort();

private:
    // A new DCMTK object per association: once closed, DcmSCU needs its
    // network initialised again before it can open another.
    std::unique_ptr<DcmSCU> scu_;
};

// "CTImageStorage" for its UID, else the UID.
std::string SopClassName(const std::string& uid);
// "Little Endian Explicit" for its UID, else the UID.
std::string TransferSyntaxName(const std::string& uid);

}  // namespace qv::net

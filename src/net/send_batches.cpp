/*
 * Groups surveyed files into batches whose presentation contexts fit one association. Each file,
 * in input order, adds to the last batch only the proposals it lacks, or starts a new batch;
 * earlier ones are not tried again. A batch holds indexes into the input, where files without a
 * survey are passed over.
 */
#include "net/send_batches.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <algorithm>

namespace qv::net {

// The file's own syntax gets a context to itself because a PACS accepts one syntax per context; in
// a shared list it might pick another.
std::vector<ContextProposal> ProposalsFor(const SendableFile& file) {
    return {
        {file.sop_class, {file.transfer_syntax}},
        {file.sop_class, {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax}}};
}

std::vector<Batch> Batches(const std::vector<std::optional<SendableFile>>& surveyed) {
    std::vector<Batch> batches;
    for (size_t at = 0; at < surveyed.size(); ++at) {
        if (!surveyed[at]) continue;
        std::vector<ContextProposal> needed;
        for (ContextProposal& proposal : ProposalsFor(*surveyed[at])) {
            if (batches.empty() || std::find(batches.back().proposals.begin(), batches.back().proposals.end(),
                                             proposal) == batches.back().proposals.end())
                needed.push_back(std::move(proposal));
        }
        // At 127 proposals, a file needing two more would make 129 and starts a new batch, while
        // one needing a single proposal makes 128 and stays. The list is then built anew, since it
        // left out what the old batch already held.
        if (batches.empty() || batches.back().proposals.size() + needed.size() > kLargestContextCount) {
            batches.emplace_back();
            needed = ProposalsFor(*surveyed[at]);
        }
        Batch& batch = batches.back();
        batch.files.push_back(at);
        batch.proposals.insert(batch.proposals.end(), needed.begin(), needed.end());
    }
    return batches;
}

}  // namespace qv::net

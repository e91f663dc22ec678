// Which files go over which association: an association holds at most 128
// presentation contexts, each file needs two (its own transfer syntax, and
// the Little Endian fall-back) for its SOP class.
#pragma once

#include <optional>
#include <vector>

#include "net/association.h"
#include "net/file_survey.h"

namespace qv::net {

// The contexts proposed for one file: its own transfer syntax alone, so that
// it goes unchanged where the PACS takes it, and a fall-back of Explicit then
// Implicit VR Little Endian.
std::vector<ContextProposal> ProposalsFor(const SendableFile& file);

// The files that go over one association, in their order, and the contexts
// they need, each once (at most kLargestContextCount).
struct Batch {
    std::vector<size_t> files;  // places in the list of files
    std::vector<ContextProposal> proposals;
};

// The surveyed files (none for a file that is not sent) in batches, in
// order: a batch ends where the next file's contexts would not fit.
std::vector<Batch> Batches(const std::vector<std::optional<SendableFile>>& surveyed);

}  // namespace qv::net

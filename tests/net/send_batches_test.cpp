// Files in batches of at most 128 presentation contexts: every file sent
// once, in order, on an association that proposed what it needs.
#include "net/send_batches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace qv::net {
namespace {

constexpr const char* kExplicit = "1.2.840.10008.1.2.1";
constexpr const char* kImplicit = "1.2.840.10008.1.2";
constexpr const char* kJpegLossless = "1.2.840.10008.1.2.4.70";

// The number becomes the last part of the first UID, so files with equal number and syntax need
// the same contexts and can share them.
SendableFile File(int sop_class, const char* syntax) {
    return {"1.2.3." + std::to_string(sop_class), "9.9", syntax};
}

// Compares whole proposals: a context for the same class with another syntax list does not count.
bool Proposes(const Batch& batch, const ContextProposal& wanted) {
    return std::find(batch.proposals.begin(), batch.proposals.end(), wanted) != batch.proposals.end();
}

TEST(SendBatches, OwnSyntaxAloneThenTheLittleEndianFallBack) {
    const std::vector<ContextProposal> proposals = ProposalsFor(File(1, kJpegLossless));
    ASSERT_EQ(proposals.size(), 2u);
    EXPECT_EQ(proposals[0], (ContextProposal{"1.2.3.1", {kJpegLossless}}));
    EXPECT_EQ(proposals[1], (ContextProposal{"1.2.3.1", {kExplicit, kImplicit}}));
}

TEST(SendBatches, ShareContextsAndSplitBeforeTheLimit) {
    struct Case {
        const char* name;
        int sop_classes;  // file k is of class k % sop_classes
        int files;
        size_t batches;
    };
    // An implicit little endian file needs two contexts, its own syntax alone and the fall-back
    // pair, so 128 contexts hold 64 classes. 65 classes spill into a second batch, and 200 make 64
    // + 64 + 64 + 8, four batches. The 500 files of one class share two contexts.
    const Case cases[] = {
        {"one class", 1, 500, 1},
        {"64 classes fill one association", 64, 300, 1},
        {"65 classes need two", 65, 65, 2},
        {"200 classes in order", 200, 200, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::optional<SendableFile>> files;
        for (int k = 0; k < c.files; ++k) files.push_back(File(k % c.sop_classes, kImplicit));
        // batch.files holds indices into this vector, gap included, so index 1 must not turn up in
        // any batch.
        files.insert(files.begin() + 1, std::nullopt);  // a file not sent takes no place
        const std::vector<Batch> batches = Batches(files);
        EXPECT_EQ(batches.size(), c.batches);
        std::vector<size_t> order;
        for (const Batch& batch : batches) {
            EXPECT_LE(batch.proposals.size(), kLargestContextCount);
            for (size_t at : batch.files) {
                order.push_back(at);
                for (const ContextProposal& needed : ProposalsFor(*files[at]))
                    EXPECT_TRUE(Proposes(batch, needed));
            }
            for (size_t i = 0; i < batch.proposals.size(); ++i)
                for (size_t j = i + 1; j < batch.proposals.size(); ++j)
                    EXPECT_FALSE(batch.proposals[i] == batch.proposals[j]) << "proposed twice";
        }
        std::vector<size_t> expected;
        for (size_t at = 0; at < files.size(); ++at)
            if (files[at]) expected.push_back(at);
        // Joined over the batches, the indices must run 0, 2, 3 and so on; equality rules out a
        // lost, repeated or reordered file at once.
        EXPECT_EQ(order, expected);
    }
}

}  // namespace
}  // namespace qv::net

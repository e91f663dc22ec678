/*
 * Keeps a linked list of names to unlink on an interrupt: AddPending links a node in at the head,
 * ClearPending drops those not held by locks, and RemovePendingOutput unlinks the active ones
 * without changing the list.
 */
#include "output/pending_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "output/output_batch.h"

namespace qv::convert::output_detail {

std::atomic<PendingNode*> pending_head{nullptr};

PendingNode* AddPending(int dirfd, const std::string& name, int flags) {
    auto* node = new PendingNode;
    node->dirfd = dirfd;
    node->flags = flags;
    const size_t length = std::min<size_t>(name.size(), NAME_MAX);
    node->name = std::make_unique<char[]>(length + 1);
    std::memcpy(node->name.get(), name.data(), length);
    node->name[length] = '\0';
    // The node points at the old head before it becomes the head, so a handler running between
    // these two lines still finds a whole list.
    node->next = pending_head.load();
    pending_head.store(node);
    return node;
}

void ClearPending() {
    DropPending([](const PendingNode* node) { return !node->held_by_locks; });
}

}  // namespace qv::convert::output_detail

namespace qv::convert {

void RemovePendingOutput() {
    for (output_detail::PendingNode* node = output_detail::pending_head.load(); node; node = node->next)
        if (node->active) ::unlinkat(node->dirfd, node->name.get(), node->flags);
}

}  // namespace qv::convert

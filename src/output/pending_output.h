// What an interrupt removes: the temporaries being written and the folders
// this run made, on a list that a signal handler can walk.
#pragma once

#include <atomic>
#include <climits>
#include <csignal>
#include <memory>
#include <string>

namespace qv::convert::output_detail {

// Names to remove when the run is interrupted: the temporaries being written
// and the folders this run made. A list that a signal handler can walk: a
// node is complete before it is linked in, and nodes go only when the run ends.
struct PendingNode {
    int dirfd = -1;
    int flags = 0;               // 0 for a file, AT_REMOVEDIR for a folder
    bool held_by_locks = false;  // a folder made by OutputFolderLocks, which removes the node itself
    volatile std::sig_atomic_t active = 1;
    // As long as the name itself: a save of thousands of files holds one node for each.
    std::unique_ptr<char[]> name;
    PendingNode* next = nullptr;
};
extern std::atomic<PendingNode*> pending_head;
static_assert(std::atomic<PendingNode*>::is_always_lock_free);

// Puts a name on the list (flags 0 for a file, AT_REMOVEDIR for a folder).
PendingNode* AddPending(int dirfd, const std::string& name, int flags);

// The signals that would end a run; held back while the files change places.
class InterruptsHeld {
public:
    InterruptsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, signal_number);
        pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    ~InterruptsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

private:
    sigset_t before_{};
};

// Drops the nodes that `drop` picks; the rest stay on the list. No interrupt
// handler walks the list meanwhile.
template <typename Drop>
void DropPending(Drop drop) {
    const InterruptsHeld held;
    PendingNode* node = pending_head.exchange(nullptr);
    PendingNode* kept = nullptr;
    while (node) {
        PendingNode* next = node->next;
        if (drop(node)) {
            delete node;
        } else {
            node->next = kept;
            kept = node;
        }
        node = next;
    }
    pending_head.store(kept);
}

// The batch's names; the folders that locks made stay until the locks go.
void ClearPending();

}  // namespace qv::convert::output_detail

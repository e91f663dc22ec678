// Holding a run's New_DICOM folders from the import to the end of the save.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::convert {

class OutputBatch;

// The New_DICOM folders of a run, locked ahead of the save (see
// OutputBatch::LockFoldersFor). While a holder lives, OutputBatch::Open in
// this process takes those folders without locking them again; other
// processes are refused. Destroying it unlocks them and removes the folders it
// made if they are still empty; so does RemovePendingOutput (an interrupt)
// while it lives.
class OutputFolderLocks {
public:
    OutputFolderLocks() = default;
    OutputFolderLocks(OutputFolderLocks&& other) noexcept;
    OutputFolderLocks& operator=(OutputFolderLocks&& other) noexcept;
    OutputFolderLocks(const OutputFolderLocks&) = delete;
    OutputFolderLocks& operator=(const OutputFolderLocks&) = delete;
    ~OutputFolderLocks();

    // The folders held (as given, in the order locked).
    std::vector<std::string> Folders() const;

private:
    friend class OutputBatch;
    struct Held {
        std::string path;
        int parent_fd = -1, fd = -1;  // parent_fd only for a folder made here
        bool created = false;
        uint64_t device = 0, inode = 0;
        const void* made = nullptr;  // its entry on the interrupt list, if made here
    };
    void Release() noexcept;
    std::vector<Held> held_;
};

}  // namespace qv::convert

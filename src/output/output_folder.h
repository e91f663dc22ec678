// Opening a New_DICOM folder of a run (made when missing, never through a
// link), sweeping leftovers from it, and which folders this process holds.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "output/pending_output.h"

namespace qv::convert::output_detail {

// A folder of the run as opened: New_DICOM inside the template's folder,
// created when missing, never through a link.
struct OpenedFolder {
    std::string path, leaf;
    int parent_fd = -1, fd = -1;
    bool created = false;
    PendingNode* made = nullptr;  // on the interrupt list while this run may remove it
    uint64_t device = 0, inode = 0;

    // Closes it, removing the folder again if this run made it; then throws.
    [[noreturn]] void Fail(const std::string& message, bool remove_made = true) {
        if (made) {
            made->active = 0;
            if (remove_made) ::unlinkat(parent_fd, leaf.c_str(), AT_REMOVEDIR);
        }
        Close();
        throw std::runtime_error(message);
    }
    void Close() const {
        if (fd >= 0) ::close(fd);
        if (parent_fd >= 0) ::close(parent_fd);
    }
};

// Opens (creating when missing) the folder at path; with track_made a folder
// made here goes on the interrupt list. Throws std::runtime_error saying why not.
OpenedFolder OpenOutputFolder(const std::string& path, bool track_made);

// Removes this program's temporary files from a folder (nothing else, and no link's target).
void SweepTemporaries(int fd);

// The folders that an OutputFolderLocks of this process holds locked, as
// (device, inode), once per holder: a batch of this process opening one of
// them takes it without a second lock (which flock would refuse).

bool HeldByThisProcess(uint64_t device, uint64_t inode);
void NoteHeld(uint64_t device, uint64_t inode);
void ForgetHeld(uint64_t device, uint64_t inode);

}  // namespace qv::convert::output_detail

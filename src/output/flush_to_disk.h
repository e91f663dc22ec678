// Putting a save's bytes on disk before it reports success, so that a power
// loss after "Wrote N files" never leaves a file of the right size holding
// zeros.
#pragma once

namespace qv::convert::output_detail {

// Asks the kernel to start writing a just written file's data now, without
// waiting for it: the disk works while the next slice is encoded, and the
// flush before the commit has less left to wait for.
void StartWriteback(int fd);

// Waits until everything written to the file system that holds the folder fd
// is on disk (syncfs: one wait for all the staged files, which live there
// too). Returns 0 or the error.
int FlushFileSystem(int folder_fd);

// Waits until the folder's own entries (names moved, journal removed) are on disk.
int FlushFolder(int folder_fd);

// For tests: called in place of both flushes, returning 0 or an error number.
void SetFlushHookForTesting(int (*hook)(int fd));

}  // namespace qv::convert::output_detail

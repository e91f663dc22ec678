// The New_DICOM folders of one run and the files staged into them, put in
// place together or not at all.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "output/folder_locks.h"

namespace qv::convert {

// The New_DICOM folders of one run and the files staged into them. The
// folders are opened without following links (a link or anything else that
// is not a real folder is refused), created when missing with the permission
// bits of the folder they stand in, and locked for the run: a second run on
// one of them is refused until this one ends. Temporary files left by a
// killed run are swept on opening.
class OutputBatch {
public:
    OutputBatch() = default;
    OutputBatch(const OutputBatch&) = delete;
    OutputBatch& operator=(const OutputBatch&) = delete;
    // Without Commit: every temporary goes, every folder made by this run too.
    ~OutputBatch();

    // Opens the folder of every output path (as OutputPath gives them). Throws
    // std::runtime_error naming the folder when one cannot be had. A save that
    // a killed run left half put in place is finished first.
    void Open(const std::vector<std::string>& output_paths);

    // Takes the New_DICOM folders of these templates (creating them as Open
    // would, with the same checks, and finishing any interrupted save there)
    // before the save itself, so that a second conversion started meanwhile is
    // refused at once rather than replacing this one's series. Call it before
    // importing; keep the holder alive until the save is over:
    //     const auto locks = OutputBatch::LockFoldersFor(template_paths);
    //     ... import, convert ...
    //     OutputBatch outputs; outputs.Open(output_paths);  // reuses the locks
    // Throws std::runtime_error like Open ("... is in use by another
    // conversion; nothing written ...") when a folder cannot be had.
    static OutputFolderLocks LockFoldersFor(const std::vector<std::string>& template_paths);
    // The same for the folders named folder_name beside the templates.
    static OutputFolderLocks LockFoldersFor(const std::vector<std::string>& template_paths,
                                            const std::string& folder_name);

    // Device and inode of the file now standing at an output path; none (0, 0) when there is none.
    std::pair<uint64_t, uint64_t> IdentityAt(const std::string& output_path) const;

    // Writes the bytes under a temporary name beside the output, with the
    // permission bits mode. Returns the empty text or why not.
    std::string Stage(const std::string& output_path, std::span<const uint8_t> bytes, mode_t mode);

    // Puts every staged file in place, replacing older files of their names.
    // Interrupts wait until it is done; when one file cannot be put in place,
    // the ones already moved go back and the error is thrown. The staged files
    // are on disk before the journals are written (a flush that fails throws
    // and moves nothing), each folder's journal is on disk before the first
    // file moves, so that a kill in between is finished by the next run that
    // opens the folder, and the folders are flushed again once the files are
    // in place (a failure then throws too: the new series stands, but may not
    // be on disk).
    void Commit();

    // After the commit: the files of each folder that this run did not write
    // (left from an earlier run of another series or of more slices), as
    // (folder, count) for the folders that hold any.
    std::vector<std::pair<std::string, size_t>> OtherFiles() const;

    // Whether Commit puts the staged files on disk before they take their
    // places and the moved names after (the default), or leaves both to the
    // kernel's own time (--no-sync: faster, but a power loss soon after may
    // leave files of the right size holding zeros). Set before staging.
    void SetFlushToDisk(bool flush) { flush_to_disk_ = flush; }

    // Staged files so far, and the folders that received them (as given, in the order opened).
    size_t Staged() const { return staged_.size(); }
    std::vector<std::string> Folders() const;

    // For tests: called in Commit once the journals are on disk, before each
    // file changes places, with the number already in place (0 to Staged()).
    static void SetCommitStepHookForTesting(void (*hook)(size_t in_place));

private:
    struct Folder {
        std::string path;      // as given: the template's folder and New_DICOM
        int parent_fd = -1;    // the template's folder
        int fd = -1;           // New_DICOM itself, locked
        bool created = false;  // made by this run: removed again when the run fails
        bool used = false;
        uint64_t device = 0, inode = 0;
    };
    struct StagedFile {
        size_t folder = 0;
        std::string name, temporary;
        uint64_t inode = 0;  // of the new file
    };

    size_t FolderOf(const std::string& output_path, std::string& name) const;
    void Abort();
    void FlushStagedFiles();
    std::string FlushFolders() const;
    void WriteJournals();
    void RemoveJournals();

    std::vector<Folder> folders_;
    std::vector<std::pair<std::string, size_t>> folder_by_path_;
    std::vector<StagedFile> staged_;
    bool committed_ = false;
    bool flush_to_disk_ = true;
};

// Removes the temporary files of the run in progress (and the folders it made),
// if any. Safe to call from a signal handler, so that an interrupted run
// leaves no partial file behind.
void RemovePendingOutput();

}  // namespace qv::convert

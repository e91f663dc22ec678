/*
 * Completes a save that stopped after its journal was written and before the journal was removed.
 * It works in two passes: the first compares each journal entry with the files on disk and picks a
 * step, the second carries the steps out, and only if no entry is lost. The path serves messages
 * alone; the files are reached through the folder's descriptor.
 */
#include "output/interrupted_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "output/commit_journal.h"
#include "output/folder_io.h"
#include "output/output_names.h"

namespace qv::convert::output_detail {

// Can be repeated after stopping midway: an entry already in place gets no step the next time, and
// the journal stays until the end. Throws std::runtime_error when the save cannot be finished.
void FinishInterruptedSave(int fd, const std::string& path) {
    std::string text;
    int error = 0;
    if (!ReadSmallFile(fd, kCommitJournalName, text, error)) {
        // No journal means nothing to finish. Any other error stops the run, since the caller
        // would otherwise go on to sweep temporaries that may still be needed.
        if (error == ENOENT) return;
        throw std::runtime_error(
            path + "/" + kCommitJournalName +
            " cannot be read, so an interrupted save there cannot be finished: " + std::strerror(error));
    }
    std::vector<JournalEntry> entries;
    // A journal that does not parse moves no file and is just removed below.
    if (ParseJournal(text, entries)) {
        // First whether every name can have its new file: if not, nothing is touched.
        enum class Step { kNone, kMove, kExchange };
        std::vector<Step> steps;
        std::vector<std::string> lost;
        for (const JournalEntry& entry : entries) {
            struct stat at_name {};
            struct stat at_temporary {};
            const bool has_name = ::fstatat(fd, entry.name.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) == 0;
            const bool name_regular = has_name && S_ISREG(at_name.st_mode);
            // Only a file this program staged moves: a regular file of this
            // user, the inode listed, and no other name (never a hard link
            // to a file that lives elsewhere).
            const bool has_new =
                ::fstatat(fd, entry.temporary.c_str(), &at_temporary, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(at_temporary.st_mode) && at_temporary.st_ino == entry.inode &&
                at_temporary.st_uid == ::geteuid() && at_temporary.st_nlink == 1;
            // Say the journal lists inode 7 for a name. If the name already has inode 7, nothing
            // is left to do; if the name is absent and the temporary is 7, it moves; if the name
            // is a regular file with inode 5, the two are exchanged and 5 ends up under the
            // temporary name. A name taken by a link or a folder counts as lost.
            if (name_regular && at_name.st_ino == entry.inode)
                steps.push_back(Step::kNone);
            else if (has_new && !has_name)
                steps.push_back(Step::kMove);
            else if (has_new && name_regular)
                steps.push_back(Step::kExchange);
            else
                lost.push_back(entry.name);
        }
        if (!lost.empty()) {
            // With three names lost this reads "a and 2 more have".
            const std::string which =
                lost.size() == 1 ? lost.front() + " has"
                                 : lost.front() + " and " + std::to_string(lost.size() - 1) + " more have";
            throw std::runtime_error(path +
                                     " holds a save that was interrupted while its files were put in " +
                                     "place and cannot be finished (" + which +
                                     " lost the new file): the folder mixes two series; move it away");
        }
        // With nothing lost, each entry added exactly one step, so steps[i] belongs to entries[i].
        for (size_t i = 0; i < entries.size(); ++i) {
            const JournalEntry& entry = entries[i];
            bool done = true;
            if (steps[i] == Step::kMove) {
                done = ::renameat(fd, entry.temporary.c_str(), fd, entry.name.c_str()) == 0;
            } else if (steps[i] == Step::kExchange) {
                // Where names cannot be exchanged, a plain rename replaces the old file and leaves
                // no temporary behind.
                done = ExchangeAt(fd, entry.temporary, entry.name) == 0 ||
                       (ExchangeUnsupported(errno) &&
                        ::renameat(fd, entry.temporary.c_str(), fd, entry.name.c_str()) == 0);
            }
            if (!done) {
                throw std::runtime_error(Failure("finish the interrupted save in", path, errno) +
                                         "; the next run tries again");
            }
        }
        // After an exchange the temporary name holds the old file; after a move it is gone and the
        // unlink does nothing. The fsync that follows puts the renames on disk before the journal
        // goes, as a power loss could otherwise leave a half-finished save with no list to finish
        // it by.
        for (const JournalEntry& entry : entries)
            ::unlinkat(fd, entry.temporary.c_str(), 0);  // the old files
        ::fsync(fd);
    }
    ::unlinkat(fd, kCommitJournalName, 0);
    ::fsync(fd);
}

}  // namespace qv::convert::output_detail

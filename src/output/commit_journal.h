// The text of a commit journal: each output name of a save, its temporary
// name and the inode of its new file, with a head and an end that show it whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::convert::output_detail {

// One name of a save being put in place, as its journal lists it.
struct JournalEntry {
    uint64_t inode = 0;  // of the new file
    std::string temporary, name;
};

std::string JournalText(const std::vector<JournalEntry>& entries);

// The same text in parts, for a journal written a piece at a time: its
// head, each entry appended in turn, and its end.
std::string_view JournalHead();
void AppendJournalEntry(std::string& text, uint64_t inode, std::string_view temporary, std::string_view name);
std::string_view JournalEnd();

// The entries of a complete journal; false for one cut short (its run was
// killed while writing it, before any file changed places) or not of our form.
bool ParseJournal(std::string_view text, std::vector<JournalEntry>& entries);

}  // namespace qv::convert::output_detail

/*
 * Writes and reads back the text that lists a save's files, each with its temporary name and its
 * final one. After the head line, an entry is a line of three decimal numbers (inode, then the two
 * name lengths), the two names run together, and a newline; a fixed end line closes the text.
 * ParseJournal accepts only text that keeps this form to its last byte.
 */
#include "output/commit_journal.h"

#include <climits>
#include <cstdio>

#include "output/output_names.h"

namespace qv::convert::output_detail {

namespace {

// Version 2 names the temporaries as IsTemporaryName knows them; a journal of
// version 1, from an earlier build, names them as IsPreviousTemporaryName does.
constexpr std::string_view kJournalHead = "quorvane commit journal 2\n";
constexpr std::string_view kPreviousJournalHead = "quorvane commit journal 1\n";
constexpr std::string_view kJournalEnd = "end\n";

bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

std::string_view JournalHead() {
    return kJournalHead;
}

std::string_view JournalEnd() {
    return kJournalEnd;
}

void AppendJournalEntry(std::string& text, uint64_t inode, std::string_view temporary,
                        std::string_view name) {
    // The lengths go first, so a name may hold spaces or newlines without confusing the parser.
    // Inode 7 with names "ab" and "c" gives "7 2 1", a newline, "abc" and a newline.
    text += std::to_string(inode) + " " + std::to_string(temporary.size()) + " " +
            std::to_string(name.size()) + "\n";
    text += temporary;
    text += name;
    text += '\n';
}

std::string JournalText(const std::vector<JournalEntry>& entries) {
    std::string text(kJournalHead);
    for (const JournalEntry& entry : entries)
        AppendJournalEntry(text, entry.inode, entry.temporary, entry.name);
    text += kJournalEnd;
    return text;
}

bool ParseJournal(std::string_view text, std::vector<JournalEntry>& entries) {
    const bool previous = text.starts_with(kPreviousJournalHead);
    if (!previous && !text.starts_with(kJournalHead)) return false;
    const auto ours = previous ? IsPreviousTemporaryName : IsTemporaryName;
    // Both heads have the same length, so this offset fits either version.
    size_t at = kJournalHead.size();
    // The rest must equal the end line exactly: text cut short or carrying extra bytes fails one
    // of the checks inside.
    while (text.substr(at) != kJournalEnd) {
        const size_t line_end = text.find('\n', at);
        if (line_end == std::string_view::npos) return false;
        unsigned long long inode = 0, temporary_size = 0, name_size = 0;
        char rest = 0;
        const std::string line(text.substr(at, line_end - at));
        // The %c catches anything after the third number, which makes the count 4 and refuses the
        // line.
        if (std::sscanf(line.c_str(), "%llu %llu %llu%c", &inode, &temporary_size, &name_size, &rest) != 3)
            return false;
        at = line_end + 1;
        // The caps come first, so the sum below cannot overflow and the index stays inside the
        // text.
        if (temporary_size > NAME_MAX || name_size > NAME_MAX ||
            text.size() - at < temporary_size + name_size + 1 ||
            text[at + temporary_size + name_size] != '\n')
            return false;
        JournalEntry entry;
        entry.inode = inode;
        entry.temporary = std::string(text.substr(at, temporary_size));
        entry.name = std::string(text.substr(at + temporary_size, name_size));
        if (!PlainName(entry.name) || !PlainName(entry.temporary) || !ours(entry.temporary) ||
            entry.name == kCommitJournalName)
            return false;
        // Entries read before a bad one stay in the vector, so it is of use only when the result
        // is true.
        entries.push_back(std::move(entry));
        at += temporary_size + name_size + 1;
    }
    return true;
}

}  // namespace qv::convert::output_detail

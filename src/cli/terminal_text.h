// Outside text on its way to a terminal: file names, element values and the
// messages that quote them. A name holding a line break or an escape sequence
// must neither split a message nor reach the terminal as a control.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace qv::cli {

// Whether the bytes are well-formed UTF-8 (no overlong form, no surrogate,
// nothing beyond U+10FFFF).
bool IsUtf8(std::string_view bytes);

// The text as UTF-8 for a terminal: well-formed UTF-8 sequences stay, any
// other byte is taken as Latin-1 (as the file's element texts are); control
// characters become visible signs: C0 and DEL their Control Pictures sign
// (a line feed shows as U+240A), C1 (U+0080..U+009F, which terminals may run
// as controls) the text <U+009B>.
std::string TerminalText(std::string_view bytes);

// The same, with every byte taken as Latin-1 (the 8-bit texts of a file).
std::string TerminalTextLatin1(std::string_view bytes);

// A JSON string literal of the text, decoded as TerminalText does (or as
// Latin-1); every control character is a \u escape, so it reads back exactly.
std::string JsonString(std::string_view bytes, bool latin1 = false);

// std::fputs of TerminalText(text) and a line feed.
void PutLine(std::string_view text, std::FILE* out);

}  // namespace qv::cli

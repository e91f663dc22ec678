/*
 * Decodes bytes into code points and writes them back as terminal text or as a JSON literal.
 * Decode drives both: it takes each code point from Utf8Sequence, or one byte as Latin-1, and
 * passes it to AppendShown or AppendJson. Both escape controls in their own way and leave the rest
 * to AppendUtf8. Since a byte that fits no sequence still yields a character, no input is refused
 * or dropped.
 */
#include "cli/terminal_text.h"

#include <cstdint>
#include <cstdio>

namespace qv::cli {
namespace {

// The length of the well-formed UTF-8 sequence at bytes[i] and its code
// point, or 0 when the byte does not start one.
size_t Utf8Sequence(std::string_view bytes, size_t i, uint32_t& code) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
        code = c;
        return 1;
    }
    // The lead byte gives the count of continuation bytes and the smallest
    // code point that needs that many.
    const size_t extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    // Refuses a stray continuation byte as lead, and a sequence cut off by the end of the text,
    // before the loop reads past it.
    if (extra == 0 || bytes.size() - i <= extra) return 0;
    const uint32_t lowest = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
    // Keeps the lead byte's payload bits: 5, 4 or 3 of them for 1, 2 or 3 continuation bytes. For
    // C3 A9 that is 3, and the loop makes 3 << 6 | 0x29 = 0xE9.
    code = c & (0x7Fu >> (extra + 1));
    for (size_t k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(bytes[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        code = code << 6 | (next & 0x3Fu);
    }
    // The bits can fit and still be ill-formed: C0 80 gives 0, below the 0x80 that two bytes must
    // reach.
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return extra + 1;
}

void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool IsControl(uint32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

// One code point of the text shown: controls as visible signs.
void AppendShown(std::string& out, uint32_t code) {
    if (code < 0x20) {
        // The signs stand in the order of the controls, so escape, 0x1B, becomes U+241B.
        AppendUtf8(out, 0x2400 + code);
    } else if (code == 0x7F) {
        AppendUtf8(out, 0x2421);
    } else if (IsControl(code)) {
        char sign[16];
        std::snprintf(sign, sizeof sign, "<U+%04X>", static_cast<unsigned>(code));
        out += sign;
    } else {
        AppendUtf8(out, code);
    }
}

void AppendJson(std::string& out, uint32_t code) {
    if (code == '"' || code == '\\') {
        out += '\\';
        out += static_cast<char>(code);
    } else if (IsControl(code)) {
        char escape[8];
        // Six characters and the null fit the buffer, as controls end at 0x9F.
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
        out += escape;
    } else {
        AppendUtf8(out, code);
    }
}

// Calls each(code) for every code point: UTF-8 where well-formed (unless
// latin1), any other byte as its Latin-1 character.
template <typename Each>
void Decode(std::string_view bytes, bool latin1, Each each) {
    for (size_t i = 0; i < bytes.size();) {
        uint32_t code = static_cast<unsigned char>(bytes[i]);
        const size_t length = latin1 ? 1 : Utf8Sequence(bytes, i, code);
        if (length == 0) {
            // Utf8Sequence may have changed code before it gave up, so the byte is read again. In
            // C3 41 the C3 becomes U+00C3 and only one byte is consumed, leaving the 41 to be
            // decoded as "A".
            code = static_cast<unsigned char>(bytes[i]);
            i += 1;
        } else {
            i += length;
        }
        each(code);
    }
}

}  // namespace

bool IsUtf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        uint32_t code = 0;
        const size_t length = Utf8Sequence(bytes, i, code);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string TerminalText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    Decode(bytes, false, [&](uint32_t code) { AppendShown(out, code); });
    return out;
}

std::string TerminalTextLatin1(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    Decode(bytes, true, [&](uint32_t code) { AppendShown(out, code); });
    return out;
}

std::string JsonString(std::string_view bytes, bool latin1) {
    std::string out = "\"";
    Decode(bytes, latin1, [&](uint32_t code) { AppendJson(out, code); });
    return out + "\"";
}

void PutLine(std::string_view text, std::FILE* out) {
    // The line feed is added after the conversion; inside it, it would turn into a visible sign.
    const std::string shown = TerminalText(text) + "\n";
    std::fwrite(shown.data(), 1, shown.size(), out);
}

}  // namespace qv::cli

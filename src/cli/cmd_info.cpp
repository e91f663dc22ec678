// quorvane info [--json] FILE...: loads each file as the series import does
// and prints its whole record, as "Name: value" lines or as JSON.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cli/commands.h"
#include "dicom/dicom.h"
#include "dicom/dicom_fields.h"

namespace qv::cli {
namespace {

// Texts hold bytes of an 8-bit code page, taken as Latin-1.
std::string Latin1ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Whether the bytes are well-formed UTF-8 (no overlong form, no surrogate,
// nothing beyond U+10FFFF).
bool IsUtf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte gives the count of continuation bytes and the
        // smallest code point that needs that many.
        const size_t extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
        if (extra == 0) return false;
        const uint32_t lowest = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
        uint32_t code = c & (0x7Fu >> (extra + 1));
        if (bytes.size() - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3Fu);
        }
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// File names are the file system's bytes, UTF-8 on this system, and are shown
// as they are; a name that is no UTF-8 is taken as Latin-1 like the texts of
// the file's elements.
bool ShownAsUtf8(std::string_view field_name, std::string_view bytes) {
    return (field_name == "FileName" || field_name == "FilePath") && IsUtf8(bytes);
}

// The shortest text that reads back to the same float.
std::string FloatText(float value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Text mode keeps one line per field: a control byte (a line break in an
// Image Comments value, say) is shown as its Control Pictures sign, which no
// Latin-1 byte maps to, so the line stays unambiguous.
std::string OneLine(std::string_view bytes, bool utf8 = false) {
    std::string out;
    out.reserve(bytes.size());
    for (const unsigned char c : bytes) {
        if (c < 0x20 || c == 0x7F) {
            const unsigned sign = c == 0x7F ? 0x2421 : 0x2400 + c;
            out += static_cast<char>(0xE0 | sign >> 12);
            out += static_cast<char>(0x80 | (sign >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (sign & 0x3F));
        } else if (utf8) {
            out += static_cast<char>(c);
        } else {
            out += Latin1ToUtf8(std::string_view(reinterpret_cast<const char*>(&c), 1));
        }
    }
    return out;
}

std::string JsonString(std::string_view bytes, bool utf8 = false) {
    std::string out = "\"";
    for (const unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else if (utf8) {
            out += static_cast<char>(c);
        } else {
            out += Latin1ToUtf8(std::string_view(reinterpret_cast<const char*>(&c), 1));
        }
    }
    return out + "\"";
}

struct TextValue {
    std::string operator()(const std::string& v) const { return OneLine(v); }
    std::string operator()(int32_t v) const { return std::to_string(v); }
    std::string operator()(float v) const { return FloatText(v); }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    template <size_t k>
    std::string operator()(const std::array<std::string, k>& parts) const {
        std::string out;
        for (size_t i = 0; i < k; ++i) out += (i ? "\\" : "") + OneLine(parts[i]);
        return out;
    }
};

struct JsonValue {
    std::string operator()(const std::string& v) const { return JsonString(v); }
    std::string operator()(int32_t v) const { return std::to_string(v); }
    // JSON has no infinity; a decimal text beyond float range gives null.
    std::string operator()(float v) const { return std::isfinite(v) ? FloatText(v) : "null"; }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    template <size_t k>
    std::string operator()(const std::array<std::string, k>& parts) const {
        std::string out = "[";
        for (size_t i = 0; i < k; ++i) out += (i ? ", " : "") + JsonString(parts[i]);
        return out + "]";
    }
};

std::string TextRecord(const TDicom& record, const std::string* error) {
    std::string out;
    ForEachDicomField(record, [&](const char* name, const auto& field) {
        std::string value;
        if constexpr (std::is_same_v<std::decay_t<decltype(field)>, std::string>) {
            value = OneLine(field, ShownAsUtf8(name, field));
        } else {
            value = TextValue{}(field);
        }
        out += std::string(name) + ": " + value + "\n";
    });
    if (error) out += "error: " + OneLine(*error) + "\n";
    return out;
}

std::string JsonRecord(const TDicom& record, const std::string* error) {
    std::string out = "{";
    bool first = true;
    ForEachDicomField(record, [&](const char* name, const auto& field) {
        std::string value;
        if constexpr (std::is_same_v<std::decay_t<decltype(field)>, std::string>) {
            value = JsonString(field, ShownAsUtf8(name, field));
        } else {
            value = JsonValue{}(field);
        }
        out += (first ? "" : ", ") + JsonString(name) + ": " + value;
        first = false;
    });
    if (error) out += ", \"error\": " + JsonString(*error);
    return out + "}";
}

void PrintUsage(std::FILE* out) {
    std::fputs("usage: quorvane info [--json] FILE...\n", out);
}

}  // namespace

int RunInfo(int argc, char** argv) {
    bool json = false;
    std::vector<std::string> files;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!options_done && arg == "--") {
            options_done = true;
        } else if (!options_done && arg == "--json") {
            json = true;
        } else if (!options_done && (arg == "-h" || arg == "--help")) {
            PrintUsage(stdout);
            return 0;
        } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "quorvane info: unknown option '%s'\n", argv[i]);
            PrintUsage(stderr);
            return 2;
        } else {
            files.emplace_back(arg);
        }
    }
    if (files.empty()) {
        PrintUsage(stderr);
        return 2;
    }

    bool failed = false;
    if (json) std::fputs("[\n", stdout);
    for (size_t i = 0; i < files.size(); ++i) {
        TDicom record;
        std::string error;
        bool has_error = false;
        try {
            record.GetFileInfo(files[i]);
        } catch (const std::exception& e) {
            error = e.what();
            has_error = true;
            failed = true;
        }
        const std::string* error_text = has_error ? &error : nullptr;
        if (json) {
            std::fputs((JsonRecord(record, error_text) + (i + 1 < files.size() ? ",\n" : "\n")).c_str(),
                       stdout);
        } else {
            if (i) std::fputs("\n", stdout);
            std::fputs(TextRecord(record, error_text).c_str(), stdout);
        }
    }
    if (json) std::fputs("]\n", stdout);
    return failed ? 1 : 0;
}

}  // namespace qv::cli

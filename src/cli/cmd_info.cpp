// quorvane info [--offsets | --all | --json] FILE...: loads each file as the
// series import does and prints what a user looks for in it (with the offsets
// of the values a conversion patches), or its whole record as "Name: value"
// lines or as JSON.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cli/argument_reader.h"
#include "cli/commands.h"
#include "cli/info_summary.h"
#include "cli/seg_summary.h"
#include "cli/terminal_text.h"
#include "dicom/dicom.h"
#include "dicom/dicom_fields.h"
#include "seg/segmentation_reading.h"

namespace qv::cli {
namespace {

// File names are the file system's bytes, UTF-8 on this system, and are shown
// as they are; a name that is no UTF-8 is taken as Latin-1 like the texts of
// the file's elements.
bool ShownAsUtf8(std::string_view field_name, std::string_view bytes) {
    return (field_name == "FileName" || field_name == "FilePath") && IsUtf8(bytes);
}

// Text mode keeps one line per field: a control byte (a line break in an
// Image Comments value, say) is shown as a visible sign, which no Latin-1
// byte maps to, so the line stays unambiguous. Element texts are 8-bit
// Latin-1; file names UTF-8 when they are.
std::string OneLine(std::string_view bytes, bool utf8 = false) {
    return utf8 ? TerminalText(bytes) : TerminalTextLatin1(bytes);
}

std::string Json(std::string_view bytes, bool utf8 = false) {
    return JsonString(bytes, !utf8);
}

struct TextValue {
    std::string operator()(const std::string& v) const { return OneLine(v); }
    std::string operator()(int32_t v) const { return std::to_string(v); }
    std::string operator()(float v) const { return FloatText(v); }
    std::string operator()(double v) const { return DoubleText(v); }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    template <size_t k>
    std::string operator()(const std::array<std::string, k>& parts) const {
        std::string out;
        for (size_t i = 0; i < k; ++i) out += (i ? "\\" : "") + OneLine(parts[i]);
        return out;
    }
};

struct JsonValue {
    std::string operator()(const std::string& v) const { return Json(v); }
    std::string operator()(int32_t v) const { return std::to_string(v); }
    // JSON has no infinity; a decimal text beyond float (or double) range gives null.
    std::string operator()(float v) const { return std::isfinite(v) ? FloatText(v) : "null"; }
    std::string operator()(double v) const { return std::isfinite(v) ? DoubleText(v) : "null"; }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    template <size_t k>
    std::string operator()(const std::array<std::string, k>& parts) const {
        std::string out = "[";
        for (size_t i = 0; i < k; ++i) out += (i ? ", " : "") + Json(parts[i]);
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
    if (error) out += "error: " + TerminalText(*error) + "\n";
    return out;
}

std::string JsonRecord(const TDicom& record, const std::string* error) {
    std::string out = "{";
    bool first = true;
    ForEachDicomField(record, [&](const char* name, const auto& field) {
        std::string value;
        if constexpr (std::is_same_v<std::decay_t<decltype(field)>, std::string>) {
            value = Json(field, ShownAsUtf8(name, field));
        } else {
            value = JsonValue{}(field);
        }
        out += (first ? "" : ", ") + Json(name) + ": " + value;
        first = false;
    });
    if (error) out += ", \"error\": " + JsonString(*error);
    return out + "}";
}

void PrintInfoUsage(std::FILE* out) {
    std::fputs(
        "usage: quorvane info [--offsets | --all | --json] FILE...\n"
        "Shows what each DICOM file holds (modality, series, instance, size, bits stored, rescale,\n"
        "position) and whether a conversion would use it as a template or skip it, and why; of a\n"
        "segmentation, its segments, frames and referenced series.\n"
        "\n"
        "Options:\n"
        "  --offsets   also show the byte offsets of the values a conversion patches\n"
        "  --all       show every field of the reader's record, one \"Name: value\" line each\n"
        "  --json      print every field of each file's record as JSON\n"
        "  -h, --help  show this help\n",
        out);
}

}  // namespace

int RunInfo(int argc, char** argv) {
    bool json = false;
    bool all = false;
    bool offsets = false;
    bool help = false;
    std::vector<std::string> files;
    ArgumentReader reader(OptionSyntax::kSeparate);
    reader.Names(files);
    reader.Flag({"--json"}, json);
    reader.Flag({"--all"}, all);
    reader.Flag({"--offsets"}, offsets);
    reader.FinalFlag({"-h", "--help"}, help);
    try {
        reader.Read(argc, argv);
    } catch (const UsageError& error) {
        PutLine(std::string("quorvane info: ") + error.what(), stderr);
        PrintInfoUsage(stderr);
        return 2;
    }
    if (help) {
        PrintInfoUsage(stdout);
        return 0;
    }
    if (files.empty()) {
        PrintInfoUsage(stderr);
        return 2;
    }

    bool failed = false;
    if (json) std::fputs("[\n", stdout);
    for (size_t i = 0; i < files.size(); ++i) {
        // A segmentation is no template: the summary says what it holds instead.
        if (!json && !all && seg::IsSegmentation(files[i])) {
            if (i) std::fputs("\n", stdout);
            try {
                std::fputs(SegmentationSummary(seg::LoadSegmentation(files[i]), files[i]).c_str(), stdout);
            } catch (const std::exception& e) {
                PutLine("quorvane info: " + files[i] + ": " + e.what(), stderr);
                PutLine("File: " + files[i], stdout);
                PutLine(std::string("Segmentation: cannot be read (") + e.what() + ")", stdout);
                failed = true;
            }
            continue;
        }
        TDicom record;
        std::string error;
        bool has_error = false;
        try {
            record.GetFileInfo(files[i]);
            if (!record.ReadProblem.empty()) {
                error = "cannot be read: " + record.ReadProblem;
                has_error = true;
                failed = true;
            }
        } catch (const std::exception& e) {
            error = e.what();
            has_error = true;
            failed = true;
        }
        const std::string* error_text = has_error ? &error : nullptr;
        if (has_error) PutLine("quorvane info: " + files[i] + ": " + error, stderr);
        if (json) {
            std::fputs((JsonRecord(record, error_text) + (i + 1 < files.size() ? ",\n" : "\n")).c_str(),
                       stdout);
        } else if (record.FileSize < 0 && record.ReadProblem != kFileTooLarge) {
            continue;  // nothing was read: the error line says all there is
        } else {
            if (i) std::fputs("\n", stdout);
            if (all) {
                std::fputs(TextRecord(record, error_text).c_str(), stdout);
            } else {
                std::fputs(InfoSummary(record, files[i], offsets, error_text).c_str(), stdout);
            }
        }
    }
    if (json) std::fputs("]\n", stdout);
    return failed ? 1 : 0;
}

}  // namespace qv::cli

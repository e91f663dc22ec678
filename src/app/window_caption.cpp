#include "app/window_caption.h"

#include <cstdio>
#include <filesystem>

namespace qv {

namespace {

constexpr const char* kDash = " \u2014 ";

// Control characters of a file name become visible signs, so that the title
// stays one line: C0 as their Control Pictures (a line feed as U+240A), DEL
// as U+2421, C1 (UTF-8 C2 80 to C2 9F) as <U+0085>.
std::string VisibleName(const std::string& name) {
    std::string shown;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x20) {
            shown += "\xE2\x90";
            shown += static_cast<char>(0x80 + byte);
        } else if (byte == 0x7F) {
            shown += "\xE2\x90\xA1";
        } else if (byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
            char code[16];
            std::snprintf(code, sizeof code, "<U+%04X>", static_cast<unsigned char>(name[++i]));
            shown += code;
        } else {
            shown += name[i];
        }
    }
    return shown;
}

}  // namespace

std::string NiftiCaption(const std::string& path, int32_t shown_volume, int32_t volumes) {
    std::string caption = VisibleName(std::filesystem::path(path).filename().string());
    if (volumes > 1)
        caption += " (volume " + std::to_string(shown_volume) + " of " + std::to_string(volumes) + ")";
    return caption;
}

std::string SeriesCaption(int32_t files, int32_t series_number) {
    return std::to_string(files) + (files == 1 ? " file" : " files") + " of series " +
           std::to_string(series_number);
}

std::string WindowCaption(const std::string& program, const std::string& nifti, const std::string& series) {
    std::string caption;
    for (const std::string* part : {&nifti, &series}) {
        if (!part->empty()) caption += *part + kDash;
    }
    return caption + program;
}

}  // namespace qv

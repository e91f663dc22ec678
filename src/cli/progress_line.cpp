/*
 * Keeps one stderr line rewritten in place, with on_screen_ recording whether Clear has anything
 * to erase.
 */
#include "cli/progress_line.h"

#include <cstdio>

namespace qv::cli {

void ProgressLine::Show(const std::string& text) {
    if (!shown_) return;
    std::fflush(stdout);
    std::fputs(("\r" + text).c_str(), stderr);
    std::fflush(stderr);
    on_screen_ = true;
}

void ProgressLine::Clear() {
    if (!on_screen_) return;
    // Back to column 0, then erase to the line's end.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    on_screen_ = false;
}

}  // namespace qv::cli

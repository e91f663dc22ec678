// A progress line on a terminal's stderr: written over in place, and cleared
// before any other output so that the two never share a line.
#pragma once

#include <string>

namespace qv::cli {

class ProgressLine {
public:
    // `shown` false (stderr is no terminal, or quiet) makes every call a no-op.
    explicit ProgressLine(bool shown) : shown_(shown) {}

    // Writes `text` over the line; stdout is flushed first, so that what it
    // holds comes before.
    void Show(const std::string& text);

    // Blanks the line, if it shows anything.
    void Clear();

private:
    bool shown_;
    bool on_screen_ = false;
};

}  // namespace qv::cli

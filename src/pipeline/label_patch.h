// The chosen values of a new series written into each file in place, beside
// the writer's own: Image Type (DERIVED unless kept), Series Description and
// Window Center / Width. No element changes length: a text shorter than its
// element is padded with blanks, a longer one is refused before anything is
// written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pipeline/save_check.h"
#include "pipeline/series_labels.h"
#include "series/compact_record.h"
#include "series/file_layout.h"

namespace qv::convert {

class LabelPatch {
public:
    LabelPatch() = default;
    explicit LabelPatch(SeriesLabels labels) : labels_(std::move(labels)) {}
    const SeriesLabels& Labels() const { return labels_; }

    // Learns how much room one template has for the chosen values, and
    // notes a template whose Image Type cannot say DERIVED in place.
    void Survey(const CompactRecord& record, Bytes image, const std::string& path);
    // After the survey: the refusal of a value that some template cannot
    // hold ("nothing written: ..."), or the empty text.
    std::string Refusal() const;

    // Writes the values into one file's image; the empty text, or why not
    // (nothing changed then). Counts the Image Types rewritten.
    std::string Patch(const CompactRecord& record, std::span<uint8_t> image);

    // The memo lines of the files patched so far: their Image Type (and, in
    // one line, the files whose Image Type cannot say DERIVED in place) and
    // the window written.
    std::vector<std::string> Lines() const;

private:
    SeriesLabels labels_;
    ValueRoom description_room_, center_room_, width_room_;
    bool several_windows_ = false;  // a template holds more than one window
    // What became of the Image Type of the files patched.
    size_t derived_ = 0, kept_ = 0;
    bool one_rewrite_ = true;  // every derived file got first_rewrite_
    std::string first_rewrite_, first_kept_;
};

}  // namespace qv::convert

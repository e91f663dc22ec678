/*
 * Builds the text shown for a segmentation in one string: the file, the overall size, a line per
 * segment, the referenced series and a closing note on conversion. Labels, series and the path
 * pass through TerminalText, since they come from outside and could otherwise break the line
 * layout.
 */
#include "cli/seg_summary.h"

#include "cli/terminal_text.h"

namespace qv::cli {
namespace {

std::string ColourText(const std::array<uint8_t, 3>& rgb) {
    return std::to_string(rgb[0]) + "," + std::to_string(rgb[1]) + "," + std::to_string(rgb[2]);
}

}  // namespace

std::string SegmentationSummary(const seg::Segmentation& object, const std::string& path) {
    std::string out;
    auto line = [&out](const std::string& name, const std::string& value) {
        out += name + ": " + value + "\n";
    };
    line("File", TerminalText(path));
    line("Segmentation", std::to_string(object.segments.size()) +
                             (object.segments.size() == 1 ? " segment, " : " segments, ") +
                             std::to_string(object.frames.size()) +
                             (object.frames.size() == 1 ? " frame" : " frames") + " of " +
                             std::to_string(object.rows) + " rows x " + std::to_string(object.columns) +
                             " columns, " + (object.fractional ? "fractional" : "binary"));
    for (const seg::Segment& segment : object.segments) {
        size_t frames = 0;
        // The comparison adds 1 for each frame that names this segment, so a segment without
        // frames shows "0 frames". Frames are matched by segment number, not by position in the
        // list.
        for (const seg::SegFrame& frame : object.frames) frames += frame.segment == segment.number;
        line("Segment " + std::to_string(segment.number),
             (segment.label.empty() ? std::string("(no label)") : TerminalText(segment.label)) + " (" +
                 std::to_string(frames) + (frames == 1 ? " frame" : " frames") + ", colour " +
                 ColourText(segment.rgb) + (segment.colour_given ? "" : ", default") + ")");
    }
    std::string series;
    // The separator goes in front of every entry but the first; an empty list leaves the string
    // empty, which prints as "(none)".
    for (size_t i = 0; i < object.referenced_series.size(); ++i)
        series += (i ? ", " : "") + TerminalText(object.referenced_series[i]);
    line("Referenced Series", series.empty() ? "(none)" : series);
    line("Conversion",
         "not a template (a segmentation: render --seg and the window draw it over its series)");
    return out;
}

}  // namespace qv::cli

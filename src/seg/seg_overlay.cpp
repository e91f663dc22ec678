/*
 * Assigns a segmentation's frames to the slices on show and turns the frames of one slice into
 * coloured masks. MatchFrames yields, for each slice, indices into the object's frames; SliceMasks
 * takes one such list, and SegmentationLine reports the totals along with the frames that found no
 * slice. CheckFitsSeries is a separate test that throws when the object references another series
 * or its frames differ in size from the images.
 */
#include "seg/seg_overlay.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

namespace qv::seg {
namespace {

// Compares each coordinate on its own, not the distance between the points. The negated <= makes a
// NaN coordinate match nothing.
bool SamePlace(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    for (size_t k = 0; k < 3; ++k)
        if (!(std::fabs(a[k] - b[k]) <= kPositionTolerance)) return false;
    return true;
}

std::string Count(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

SliceFrames MatchFrames(const Segmentation& object, const std::vector<ShownSlice>& slices) {
    SliceFrames out;
    out.frames.resize(slices.size());
    std::unordered_map<std::string, size_t> by_uid;
    // emplace keeps the first entry, so if two slices share a UID the earlier one gets the frames.
    for (size_t s = 0; s < slices.size(); ++s)
        if (!slices[s].sop_instance_uid.empty()) by_uid.emplace(slices[s].sop_instance_uid, s);
    for (size_t f = 0; f < object.frames.size(); ++f) {
        const SegFrame& frame = object.frames[f];
        std::optional<size_t> slice;
        if (!frame.source_sop_instance_uid.empty()) {
            // Named: its image alone. Placed by position, it could land on another
            // volume's image at the same place (an echo, a later time).
            if (const auto named = by_uid.find(frame.source_sop_instance_uid); named != by_uid.end())
                slice = named->second;
        } else if (frame.position) {
            // Takes the first slice within tolerance, not the nearest. A frame with neither a UID
            // nor a position skips both branches and counts as unmatched.
            for (size_t s = 0; s < slices.size() && !slice; ++s)
                if (slices[s].position && SamePlace(*slices[s].position, *frame.position)) slice = s;
        }
        if (slice)
            out.frames[*slice].push_back(f);
        else
            ++out.unmatched;
    }
    return out;
}

// The references are tested before the size, so an object of another series is reported as such
// even when its size differs too. One shared series is enough.
void CheckFitsSeries(const Segmentation& object, const std::vector<std::string>& series_uids, int32_t rows,
                     int32_t columns) {
    if (object.referenced_series.empty())
        throw std::runtime_error(
            "the segmentation names no series it references (Referenced Series Sequence)");
    const bool ours = std::any_of(
        object.referenced_series.begin(), object.referenced_series.end(), [&](const std::string& uid) {
            return std::find(series_uids.begin(), series_uids.end(), uid) != series_uids.end();
        });
    if (!ours) {
        std::string named;
        // Joins the UIDs as "A", "A and B" or "A, B and C".
        for (size_t i = 0; i < object.referenced_series.size(); ++i)
            named += (i == 0                                     ? ""
                      : i + 1 == object.referenced_series.size() ? " and "
                                                                 : ", ") +
                     object.referenced_series[i];
        throw std::runtime_error("the segmentation references series " + named + ", not this series" +
                                 (series_uids.size() == 1 ? " (" + series_uids[0] + ")" : std::string()));
    }
    if (object.rows != rows || object.columns != columns)
        throw std::runtime_error("the segmentation's frames are " + std::to_string(object.columns) + " x " +
                                 std::to_string(object.rows) + " pixels, the series' images " +
                                 std::to_string(columns) + " x " + std::to_string(rows));
}

// Gives, for example, "Segmentation: 2 segments, 10 frames (1 frame lies on no slice shown)"; the
// part in brackets is left out when every frame has a slice.
std::string SegmentationLine(const Segmentation& object, const SliceFrames& matched) {
    std::string line = "Segmentation: " + Count(object.segments.size(), "segment", "segments") + ", " +
                       Count(object.frames.size(), "frame", "frames");
    if (matched.unmatched > 0)
        line += " (" + Count(matched.unmatched, "frame lies", "frames lie") + " on no slice shown)";
    return line;
}

// Masks come in the order of the object's segments, and overlapping segments each keep their own.
// Every entry of frames must be a valid index into object.frames, as those from MatchFrames are.
std::vector<SegmentMask> SliceMasks(const Segmentation& object, const std::vector<size_t>& frames) {
    std::vector<SegmentMask> masks;
    const size_t pixels = static_cast<size_t>(object.rows) * static_cast<size_t>(object.columns);
    for (const Segment& segment : object.segments) {
        SegmentMask layer;
        for (const size_t f : frames) {
            if (object.frames[f].segment != segment.number) continue;
            // Allocated at the segment's first frame and kept for later ones, so several frames of
            // one segment on a slice add up to their union.
            if (layer.mask.empty()) layer.mask.assign(pixels, 0);
            for (int32_t r = 0; r < object.rows; ++r)
                for (int32_t c = 0; c < object.columns; ++c)
                    if (object.Covers(f, r, c)) layer.mask[static_cast<size_t>(r) * object.columns + c] = 1;
        }
        // Still empty means that the segment has no frame on this slice, so it gets no layer.
        if (layer.mask.empty()) continue;
        layer.rgb = segment.rgb;
        masks.push_back(std::move(layer));
    }
    return masks;
}

}  // namespace qv::seg

#include "seg/seg_outside.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "nifti/nifti_reader.h"

namespace qv::seg {

bool SeriesTakesEveryVoxel(const std::array<int32_t, 3>& dims, const convert::Placement* placement,
                           int32_t rows, int32_t columns, int32_t slices) {
    if (!placement) return dims == std::array<int32_t, 3>{columns, rows, slices};
    // Placed slices lie one to a slice of the volume (two files at one place
    // are refused), so as many as it has take every one.
    const auto& axis = placement->axis;
    return dims[static_cast<size_t>(axis[0])] == columns && dims[static_cast<size_t>(axis[1])] == rows &&
           dims[static_cast<size_t>(axis[2])] == slices;
}

std::vector<int32_t> LabelsInVolume(const NiftiReader& reader) {
    // A reader of its own: the save's may have streamed a compressed file past its start.
    NiftiReader again(reader.Path(), NiftiReader::HeaderCheck{}, false, reader.Volumes());
    const NiftiHeader& header = again.Header();
    const size_t columns = static_cast<size_t>(header.columns);
    std::vector<float> slice(columns * static_cast<size_t>(header.rows));
    std::vector<bool> seen(size_t{65536}, false);
    for (int32_t z = 0; z < header.slices; ++z) {
        again.ReadSlice(z,
                        [&](int32_t, int32_t y) { return slice.data() + columns * static_cast<size_t>(y); });
        for (const float value : slice)
            if (value >= 1.0f && value <= 65535.0f && value == std::floor(value))
                seen[static_cast<size_t>(value)] = true;
    }
    std::vector<int32_t> labels;
    for (int32_t label = 1; label <= 65535; ++label)
        if (seen[static_cast<size_t>(label)]) labels.push_back(label);
    return labels;
}

std::vector<int32_t> LabelsNotIn(const std::vector<int32_t>& all, const std::vector<int32_t>& on_series) {
    std::vector<int32_t> outside;
    std::set_difference(all.begin(), all.end(), on_series.begin(), on_series.end(),
                        std::back_inserter(outside));
    return outside;
}

std::string LabelListText(const std::vector<int32_t>& labels) {
    std::vector<std::string> runs;  // runs of three or more said "a to b"
    for (size_t i = 0; i < labels.size();) {
        size_t end = i + 1;
        while (end < labels.size() && labels[end] == labels[end - 1] + 1) ++end;
        if (end - i >= 3) {
            runs.push_back(std::to_string(labels[i]) + " to " + std::to_string(labels[end - 1]));
        } else {
            for (size_t k = i; k < end; ++k) runs.push_back(std::to_string(labels[k]));
        }
        i = end;
    }
    std::string text = labels.size() == 1 ? "label " : "labels ";
    for (size_t i = 0; i < runs.size(); ++i)
        text += (i == 0 ? "" : i + 1 == runs.size() ? " and " : ", ") + runs[i];
    return text;
}

}  // namespace qv::seg

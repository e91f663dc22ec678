// A synthetic CT series written as DICOM files for the benchmarks that open
// or import one: the shape and UIDs are the caller's, the values its fill's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct BenchCtSeries {
    int32_t side = 512;  // rows and columns
    int32_t slices = 0;
    double spacing_mm = 0.7;
    double first_mm = 0;   // the first voxel's x and y, patient coordinates
    std::string uid_root;  // study, series and frame of reference are ROOT.1, .2 and .3
};

// Writes slice k (from 0) as CTnnnn.dcm in folder, its stored values made by
// fill(k, values); the files' paths in order, or none when one could not be
// written.
std::vector<std::string> WriteBenchCtSeries(const std::filesystem::path& folder, const BenchCtSeries& shape,
                                            const std::function<void(int32_t, std::vector<uint16_t>&)>& fill);

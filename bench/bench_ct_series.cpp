/*
 * Writes a synthetic CT series to disk one slice at a time. One header serves the whole series;
 * for each slice the caller's fill sets the samples, the encoder turns both into file bytes, and
 * these are written before the next slice starts. Memory therefore holds one slice of samples,
 * however long the series.
 */
#include "bench_ct_series.h"

#include <cstdio>

#include "demo/demo_dicom.h"

std::vector<std::string> WriteBenchCtSeries(
    const std::filesystem::path& folder, const BenchCtSeries& shape,
    const std::function<void(int32_t, std::vector<uint16_t>&)>& fill) {
    qv::DemoSeriesHeader series;
    series.implementation_class_uid = "1.2.826.0.1.3680043.10.1.0.1";
    series.study_uid = shape.uid_root + ".1";
    series.series_uid = shape.uid_root + ".2";
    series.frame_of_reference_uid = shape.uid_root + ".3";
    series.date = "20260101";
    series.time = "120000";
    series.series_number = 3;
    series.protocol_name = "Bench";
    series.rows = series.columns = shape.side;
    series.pixel_spacing_mm = shape.spacing_mm;
    series.first_position_mm[0] = series.first_position_mm[1] = shape.first_mm;
    series.rescale_intercept = -1024;
    // Reused for each slice and not cleared between them, so a fill that skips a voxel leaves the
    // previous slice's value there.
    std::vector<uint16_t> stored(size_t(shape.side) * size_t(shape.side));
    std::vector<std::string> files;
    for (int32_t k = 0; k < shape.slices; ++k) {
        fill(k, stored);
        qv::DemoSlice slice;
        slice.instance_number = k + 1;
        slice.sop_instance_uid = series.series_uid + "." + std::to_string(k + 1);
        // Slices lie 1 mm apart from z = 0, whatever the in-plane spacing.
        slice.z_mm = k;
        slice.stored_values = stored.data();
        const std::vector<uint8_t> bytes = qv::EncodeDemoCtFile(series, slice);
        char name[32];
        std::snprintf(name, sizeof name, "CT%04d.dcm", k + 1);
        const std::string path = (folder / name).string();
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) return {};
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        // The close comes first in the test so that a short write still releases the file; it can
        // itself fail while flushing buffered bytes.
        if (std::fclose(file) != 0 || !written) return {};
        files.push_back(path);
    }
    return files;
}

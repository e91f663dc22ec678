/*
 * Writes a synthetic CT study to disk: a folder of DICOM slices and a NIfTI volume made from a
 * smoothed copy of the same phantom. WriteDemoStudy checks the options and the target folder
 * first, then fills one series header that all slices share. Each slice is converted to stored
 * values, encoded and written in turn, and the NIfTI file follows last. The returned DemoStudy
 * records the paths and identifiers that were used. UIDs come from a freshly seeded generator, so
 * two runs differ in them.
 */
#include "convert/demo_study.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>

#include "convert/demo_dicom.h"
#include "convert/demo_nifti.h"
#include "convert/demo_phantom.h"

namespace fs = std::filesystem;

namespace qv {
namespace {

constexpr int32_t kRescaleIntercept = -1024;
constexpr int32_t kLargestStoredValue = 4095;  // 12 bits stored
constexpr size_t kUidLength = 64;

// root + arc + "." + random digits up to 64 characters, the first digit never 0.
std::string MakeUid(const std::string& root, const char* arc, std::mt19937_64& random) {
    // The root has to be short enough to leave room: the one leading digit is added whatever the
    // length, and the loop then fills up to 64. A component of a UID must not start with 0, hence
    // the separate range for the first digit.
    std::string uid = root + arc + ".";
    std::uniform_int_distribution<int> digit(0, 9), first_digit(1, 9);
    uid.push_back(static_cast<char>('0' + first_digit(random)));
    while (uid.size() < kUidLength) uid.push_back(static_cast<char>('0' + digit(random)));
    return uid;
}

std::mt19937_64 SeededGenerator() {
    std::random_device device;
    const auto now =
        static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    // The clock is mixed in so that seeds still differ where random_device gives the same numbers
    // each run.
    std::seed_seq seed{device(), device(), static_cast<unsigned>(now), static_cast<unsigned>(now >> 32)};
    return std::mt19937_64(seed);
}

void LocalDateTime(std::string& date, std::string& time) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    date = text;
    std::strftime(text, sizeof text, "%H%M%S", &local);
    time = text;
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        throw std::runtime_error("cannot create " + path.string() + ": " + std::strerror(errno));
    const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
    // fclose writes out what is still buffered, so a full disk may show only here; its result
    // counts as much as that of fwrite.
    const bool closed = std::fclose(file) == 0;
    if (written != bytes.size() || !closed)
        throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
}

// Throws if the folder holds a regular file that this run would not overwrite. After a run of 20
// slices, one of 10 is refused because of IM0011.dcm; a repeat with 20 goes through. A folder that
// does not exist yet passes.
void RefuseForeignFiles(const fs::path& folder, int32_t slices) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) return;
    std::set<std::string> ours;
    for (int32_t n = 1; n <= slices; ++n) ours.insert(DemoFileName(n, slices));
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && !ours.count(entry.path().filename().string()))
            throw std::runtime_error(folder.string() + " already holds other files (" +
                                     entry.path().filename().string() + "); choose another folder");
    }
}

}  // namespace

// With 10 slices the step is 7: instance 1 becomes IM0008.dcm, 2 becomes IM0005.dcm and 10 becomes
// IM0001.dcm. With 14 slices 7 and 8 share a factor with 14, so the step is 9. A shared factor
// would give two instances the same name.
std::string DemoFileName(int32_t instance_number, int32_t slices) {
    // Instance n goes to file (n * step) mod slices + 1, with step prime to
    // slices, so the names are a fixed shuffle of 1 ... slices.
    int32_t step = 7;
    while (std::gcd(step, slices) != 1) ++step;
    const int64_t index = (static_cast<int64_t>(instance_number) * step) % slices + 1;
    char name[32];
    std::snprintf(name, sizeof name, "IM%04lld.dcm", static_cast<long long>(index));
    return name;
}

DemoStudy WriteDemoStudy(const fs::path& dir, const DemoStudyOptions& options) {
    if (options.size < 16 || options.size > 2048 || options.slices < 1 || options.slices > 4096)
        throw std::invalid_argument("demo study size out of range");
    DemoStudy study;
    study.dicom_folder = dir / "dicom";
    study.nifti_file = dir / "processed.nii";
    study.size = options.size;
    study.slices = options.slices;
    study.series_number = 1;
    study.rescale_intercept = kRescaleIntercept;
    study.protocol_name = "Phantom abdomen";
    // Must come before anything is created or written, so that a refusal leaves the disk
    // unchanged.
    RefuseForeignFiles(study.dicom_folder, options.slices);
    fs::create_directories(study.dicom_folder);

    std::mt19937_64 random = SeededGenerator();
    DemoSeriesHeader series;
    series.implementation_class_uid = options.uid_root + "0.1";
    series.study_uid = MakeUid(options.uid_root, "1", random);
    series.series_uid = MakeUid(options.uid_root, "2", random);
    series.frame_of_reference_uid = MakeUid(options.uid_root, "3", random);
    LocalDateTime(series.date, series.time);
    series.series_number = study.series_number;
    series.protocol_name = study.protocol_name;
    series.rows = series.columns = options.size;
    series.pixel_spacing_mm = kPhantomFieldOfViewMm / options.size;
    series.slice_thickness_mm = kPhantomSliceSpacingMm;
    // Positions are voxel centres placed evenly about 0: with size 16 the first is -7.5 spacings
    // and the last +7.5. Along z, 5 slices run from -2 to +2 spacings.
    series.first_position_mm[0] = (0.5 - 0.5 * options.size) * series.pixel_spacing_mm;
    series.first_position_mm[1] = series.first_position_mm[0];
    series.first_position_mm[2] = -0.5 * (options.slices - 1) * kPhantomSliceSpacingMm;
    series.rescale_intercept = kRescaleIntercept;
    study.study_uid = series.study_uid;
    study.series_uid = series.series_uid;

    const PhantomVolume phantom = MakeCtPhantom(options.size, options.size, options.slices);
    const size_t slice_samples = static_cast<size_t>(options.size) * options.size;
    std::vector<uint16_t> stored(slice_samples);
    std::set<std::string> sop_uids;
    for (int32_t k = 0; k < options.slices; ++k) {
        const float* hu = &phantom.voxels[k * slice_samples];
        for (size_t i = 0; i < slice_samples; ++i) {
            // Stored value = HU + 1024, the fraction cut off: 40.7 HU is stored as 1064. Values
            // below -1024 become 0 and those above 3071 become 4095.
            const int32_t value = static_cast<int32_t>(hu[i]) - kRescaleIntercept;
            stored[i] = static_cast<uint16_t>(std::clamp(value, 0, kLargestStoredValue));
        }
        DemoSlice slice;
        slice.instance_number = k + 1;
        // Draws again until the set accepts the UID, so no two slices of the study share one.
        do slice.sop_instance_uid = MakeUid(options.uid_root, "4", random);
        while (!sop_uids.insert(slice.sop_instance_uid).second);
        slice.z_mm = series.first_position_mm[2] + k * kPhantomSliceSpacingMm;
        // Points into the buffer that the next slice reuses, so the slice has to be encoded within
        // this pass.
        slice.stored_values = stored.data();
        const fs::path path = study.dicom_folder / DemoFileName(slice.instance_number, options.slices);
        WriteFile(path, EncodeDemoCtFile(series, slice));
        study.dicom_files.push_back(path);
    }

    DemoGeometry geometry;
    std::copy(std::begin(series.first_position_mm), std::end(series.first_position_mm),
              geometry.first_position_mm);
    geometry.pixel_spacing_mm = series.pixel_spacing_mm;
    geometry.slice_spacing_mm = kPhantomSliceSpacingMm;
    // Made from the phantom's own voxels, not from the clamped and truncated stored values.
    WriteFile(study.nifti_file, EncodeDemoNifti(Smoothed(phantom), geometry));
    return study;
}

}  // namespace qv

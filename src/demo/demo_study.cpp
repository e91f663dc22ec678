#include "demo/demo_study.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>
#include <string_view>

#include "demo/demo_dicom.h"
#include "demo/demo_nifti.h"
#include "demo/demo_phantom.h"
#include "output/output_file.h"

namespace fs = std::filesystem;

namespace qv {
namespace {

constexpr int32_t kRescaleIntercept = -1024;
constexpr int32_t kLargestStoredValue = 4095;  // 12 bits stored
constexpr size_t kUidLength = 64;
// The demo marks the folders it writes, so that a later demo replaces only its own files.
constexpr const char* kDemoMark = ".quorvane-demo";

// root + arc + "." + random digits up to 64 characters, the first digit never 0.
std::string MakeUid(const std::string& root, const char* arc, std::mt19937_64& random) {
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

// Where the demo writes: DIR and DIR/dicom, opened without following links.
class DemoFolders {
public:
    DemoFolders() = default;
    DemoFolders(const DemoFolders&) = delete;
    DemoFolders& operator=(const DemoFolders&) = delete;
    ~DemoFolders() {
        if (dicom >= 0) ::close(dicom);
        if (top >= 0) ::close(top);
    }
    int top = -1;
    int dicom = -1;
};

[[noreturn]] void Refuse(const fs::path& dir, const std::string& why) {
    throw std::runtime_error(dir.string() + " " + why +
                             "; the demo writes only into a new or empty folder "
                             "or one of an earlier demo: choose another folder");
}

// Opens (making it when missing) the real folder name inside dirfd; a link is refused.
int OpenRealFolder(int dirfd, const char* name, const fs::path& shown) {
    if (::mkdirat(dirfd, name, 0777) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + shown.string() + ": " + std::strerror(errno));
    const int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) Refuse(shown, "is a link or no folder");
        throw std::runtime_error("cannot open " + shown.string() + ": " + std::strerror(errno));
    }
    return fd;
}

// What a folder holds: each name with its type as the folder itself says it
// (a link is a link, never what it points to).
std::vector<std::pair<std::string, mode_t>> Entries(int dirfd) {
    std::vector<std::pair<std::string, mode_t>> entries;
    const int listing_fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr;
    if (!listing) {
        if (listing_fd >= 0) ::close(listing_fd);
        throw std::runtime_error(std::string("cannot list a folder: ") + std::strerror(errno));
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (::fstatat(dirfd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) info.st_mode = 0;
        entries.emplace_back(name, info.st_mode);
    }
    ::closedir(listing);
    return entries;
}

// The first file under a folder (looking into real folders only, a few levels
// deep), or its first folder when it holds no file: what a refusal names.
fs::path FirstEntry(int dirfd, const fs::path& shown, int depth) {
    const auto entries = Entries(dirfd);
    for (const auto& [name, mode] : entries) {
        if (!S_ISDIR(mode)) return shown / name;
    }
    for (const auto& [name, mode] : entries) {
        const int inner =
            depth > 0 ? ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
        if (inner < 0) continue;
        fs::path found;
        try {
            found = FirstEntry(inner, shown / name, depth - 1);
        } catch (...) {
        }
        ::close(inner);
        if (found != shown / name) return found;
    }
    return entries.empty() ? shown : shown / entries.front().first;
}

// A file's identity as the mark records it: inode, size and modification
// time. A copied or planted mark cannot name the identities of a user's files.
std::string Identity(int dirfd, const std::string& name) {
    struct stat info {};
    if (::fstatat(dirfd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return {};
    return std::to_string(info.st_ino) + " " + std::to_string(info.st_size) + " " +
           std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
}

// The mark's lines: "NAME IDENTITY" for each file the demo wrote (NAME relative to DIR).
std::map<std::string, std::string> ReadMark(int top) {
    std::map<std::string, std::string> written;
    const int fd = ::openat(top, kDemoMark, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return written;
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < (1u << 20))
        text.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (const size_t blank = line.find(' '); blank != std::string::npos)
            written[line.substr(0, blank)] = line.substr(blank + 1);
        start = end + 1;
    }
    return written;
}

// The files the demo writes beside its series folder.
bool IsDemoTopFile(const std::string& name) {
    return name == "processed.nii" || name == "labels.nii" || name == "labels.json";
}

// The folder and names of the segmentation that the demo writes of its label map.
constexpr const char* kSegFolder = "SEG";
bool IsDemoSegmentationName(const std::string& name) {
    constexpr std::string_view kPrefix = "Segmentation_", kEnd = ".dcm";
    return name.size() > kPrefix.size() + kEnd.size() && name.compare(0, kPrefix.size(), kPrefix) == 0 &&
           name.compare(name.size() - kEnd.size(), kEnd.size(), kEnd) == 0;
}

// The labels file of the demo's label map: names, colours and SNOMED CT codes.
constexpr const char* kDemoLabelsJson =
    "{\n"
    "  \"1\": {\"name\": \"Liver\", \"color\": [221, 130, 101],\n"
    "        \"category\": {\"code\": \"123037004\", \"scheme\": \"SCT\", \"meaning\": \"Anatomical "
    "Structure\"},\n"
    "        \"type\": {\"code\": \"10200004\", \"scheme\": \"SCT\", \"meaning\": \"Liver\"}},\n"
    "  \"2\": {\"name\": \"Lung\", \"color\": [197, 165, 145],\n"
    "        \"category\": {\"code\": \"123037004\", \"scheme\": \"SCT\", \"meaning\": \"Anatomical "
    "Structure\"},\n"
    "        \"type\": {\"code\": \"39607008\", \"scheme\": \"SCT\", \"meaning\": \"Lung\"}}\n"
    "}\n";

// Refuses a folder that holds anything the demo did not write: DIR is new or
// empty, or it carries the demo's mark and holds only the demo's files.
void RefuseForeignFiles(const fs::path& dir, int top, int32_t slices) {
    const auto top_entries = Entries(top);
    if (top_entries.empty()) return;
    const bool marked = std::any_of(top_entries.begin(), top_entries.end(),
                                    [](const auto& e) { return e.first == kDemoMark && S_ISREG(e.second); });
    std::set<std::string> series_names;
    for (int32_t n = 1; n <= slices; ++n) series_names.insert(DemoFileName(n, slices));
    auto foreign = [&](const fs::path& where, const std::string& name) {
        Refuse(dir, "already holds files that the demo did not write (" + (where / name).string() + ")");
    };
    if (!marked) {
        const fs::path first = FirstEntry(top, dir, 8);
        Refuse(dir, "already holds files that the demo did not write (" + first.string() + ")");
    }
    // Files of the demo's names count as its own only when the mark records
    // them as they stand; an empty or planted mark covers nothing.
    const std::map<std::string, std::string> written = ReadMark(top);
    auto recorded = [&written](int dirfd, const std::string& key, const std::string& name) {
        const auto entry = written.find(key);
        return entry != written.end() && !entry->second.empty() && entry->second == Identity(dirfd, name);
    };
    for (const auto& [name, mode] : top_entries) {
        if (name == kDemoMark && S_ISREG(mode)) continue;
        if (IsDemoTopFile(name) && S_ISREG(mode) && recorded(top, name, name)) continue;
        if (name != "dicom" || !S_ISDIR(mode)) foreign(dir, name);
        const int dicom = ::openat(top, "dicom", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dicom < 0) foreign(dir, name);
        const int outputs = ::openat(dicom, "New_DICOM", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int segmentations =
            ::openat(dicom, kSegFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        std::vector<std::pair<std::string, mode_t>> dicom_entries, output_entries, seg_entries;
        try {
            dicom_entries = Entries(dicom);
            if (outputs >= 0) output_entries = Entries(outputs);
            if (segmentations >= 0) seg_entries = Entries(segmentations);
        } catch (...) {
            ::close(dicom);
            if (outputs >= 0) ::close(outputs);
            if (segmentations >= 0) ::close(segmentations);
            throw;
        }
        if (outputs >= 0) ::close(outputs);
        if (segmentations >= 0) ::close(segmentations);
        for (const auto& [entry, entry_mode] : dicom_entries) {
            if (entry == "New_DICOM" && S_ISDIR(entry_mode) && outputs >= 0) continue;
            if (entry == kSegFolder && S_ISDIR(entry_mode) && segmentations >= 0) continue;
            if (!series_names.count(entry) || !S_ISREG(entry_mode) ||
                !recorded(dicom, "dicom/" + entry, entry)) {
                ::close(dicom);
                foreign(dir / "dicom", entry);
            }
        }
        ::close(dicom);
        for (const auto& [entry, entry_mode] : output_entries) {
            if (!S_ISREG(entry_mode) || (!series_names.count(entry) && !convert::IsTemporaryName(entry)))
                foreign(dir / "dicom" / "New_DICOM", entry);
        }
        for (const auto& [entry, entry_mode] : seg_entries) {
            if (!S_ISREG(entry_mode) || (!IsDemoSegmentationName(entry) && !convert::IsTemporaryName(entry)))
                foreign(dir / "dicom" / kSegFolder, entry);
        }
    }
}

// Writes a file of the demo inside dirfd, never through a link.
void WriteFile(int dirfd, const fs::path& shown, const std::vector<uint8_t>& bytes) {
    const int fd = ::openat(dirfd, shown.filename().c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error("cannot create " + shown.string() + ": " + std::strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw std::runtime_error("cannot write " + shown.string() + ": " + std::strerror(error));
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0)
        throw std::runtime_error("cannot write " + shown.string() + ": " + std::strerror(errno));
}

// DIR, made when missing, opened as a real folder and checked to hold only what an earlier demo wrote.
void OpenDemoFolders(const fs::path& dir, int32_t slices, DemoFolders& folders) {
    const fs::path absolute = dir.is_absolute() ? dir : fs::current_path() / dir;
    fs::path parent = absolute.parent_path();
    std::string leaf = absolute.filename().string();
    if (leaf.empty() || leaf == "." || leaf == "..") {  // "DIR/" or "DIR/.": the folder itself
        parent = absolute.lexically_normal().parent_path();
        leaf = absolute.lexically_normal().parent_path().filename().string();
        parent = parent.parent_path();
    }
    std::error_code failed;
    fs::create_directories(parent, failed);
    if (failed) throw std::runtime_error("cannot create " + parent.string() + ": " + failed.message());
    const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd < 0)
        throw std::runtime_error("cannot open " + parent.string() + ": " + std::strerror(errno));
    try {
        folders.top = OpenRealFolder(parent_fd, leaf.c_str(), dir);
    } catch (...) {
        ::close(parent_fd);
        throw;
    }
    ::close(parent_fd);
    RefuseForeignFiles(dir, folders.top, slices);
}

}  // namespace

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
    DemoFolders folders;
    OpenDemoFolders(dir, options.slices, folders);
    // The mark is written empty first: files of a run cut short are no demo's.
    WriteFile(folders.top, dir / kDemoMark, {});
    folders.dicom = OpenRealFolder(folders.top, "dicom", study.dicom_folder);
    std::string mark;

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
            const int32_t value = static_cast<int32_t>(hu[i]) - kRescaleIntercept;
            stored[i] = static_cast<uint16_t>(std::clamp(value, 0, kLargestStoredValue));
        }
        DemoSlice slice;
        slice.instance_number = k + 1;
        do slice.sop_instance_uid = MakeUid(options.uid_root, "4", random);
        while (!sop_uids.insert(slice.sop_instance_uid).second);
        slice.z_mm = series.first_position_mm[2] + k * kPhantomSliceSpacingMm;
        slice.stored_values = stored.data();
        const fs::path path = study.dicom_folder / DemoFileName(slice.instance_number, options.slices);
        WriteFile(folders.dicom, path, EncodeDemoCtFile(series, slice));
        mark += "dicom/" + path.filename().string() + " " +
                Identity(folders.dicom, path.filename().string()) + "\n";
        study.dicom_files.push_back(path);
    }

    DemoGeometry geometry;
    std::copy(std::begin(series.first_position_mm), std::end(series.first_position_mm),
              geometry.first_position_mm);
    geometry.pixel_spacing_mm = series.pixel_spacing_mm;
    geometry.slice_spacing_mm = kPhantomSliceSpacingMm;
    WriteFile(folders.top, study.nifti_file, EncodeDemoNifti(Smoothed(phantom), geometry));
    mark += "processed.nii " + Identity(folders.top, "processed.nii") + "\n";
    study.labels_file = dir / "labels.nii";
    study.labels_json = dir / "labels.json";
    WriteFile(folders.top, study.labels_file,
              EncodeDemoNifti(MakeOrganLabels(options.size, options.size, options.slices), geometry));
    mark += "labels.nii " + Identity(folders.top, "labels.nii") + "\n";
    const std::string_view labels_json = kDemoLabelsJson;
    WriteFile(folders.top, study.labels_json, std::vector<uint8_t>(labels_json.begin(), labels_json.end()));
    mark += "labels.json " + Identity(folders.top, "labels.json") + "\n";
    WriteFile(folders.top, dir / kDemoMark, std::vector<uint8_t>(mark.begin(), mark.end()));
    return study;
}

}  // namespace qv

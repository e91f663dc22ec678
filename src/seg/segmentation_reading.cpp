#include "seg/segmentation_reading.h"

#include <fstream>
#include <stdexcept>

namespace qv::seg {
namespace {

// How far into a file its SOP Class UID is looked for: the file meta and the
// first elements of the data set come before it.
constexpr size_t kClassSearchBytes = 16384;

SegmentationTest installed_test = nullptr;
SegmentationRead installed_read = nullptr;

}  // namespace

bool MayBeSegmentationFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::string head(kClassSearchBytes, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(file.gcount()));
    return head.find(kSegmentationStorage) != std::string::npos;
}

void InstallSegmentationReader(SegmentationTest test, SegmentationRead read) {
    installed_test = test;
    installed_read = read;
}

bool IsSegmentation(const std::string& path) {
    return installed_test ? installed_test(path) : MayBeSegmentationFile(path);
}

Segmentation LoadSegmentation(const std::string& path) {
    if (!installed_read) throw std::runtime_error("this program does not read segmentations");
    return installed_read(path);
}

}  // namespace qv::seg

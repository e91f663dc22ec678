// Helpers shared by the test programs: temporary folders, file bytes, and the
// places of the sample files that Debian's pydicom and nibabel packages ship.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::vector<uint8_t> ReadBytes(const std::filesystem::path& file);
void WriteBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes);
// The bytes of a text, as a file holds them.
std::vector<uint8_t> Bytes(std::string_view text);

// The UID root the tests write with: 26 characters, as the default.
inline constexpr const char* kUidRoot = "1.2.826.0.1.3680043.10.99.";

// What every file directly in a folder holds, by name.
using FolderListing = std::map<std::string, std::vector<uint8_t>>;
FolderListing FolderContents(const std::filesystem::path& folder);

// Folder of pydicom's test files (…/pydicom/data/test_files), or empty when absent.
std::filesystem::path PydicomTestFiles();
// Folder of nibabel's test files (…/nibabel/tests/data), or empty when absent.
std::filesystem::path NibabelTestFiles();

// Runs a command with /bin/sh; returns its exit status and fills output with stdout.
int RunCommand(const std::string& command, std::string* output = nullptr);

}  // namespace qv::test

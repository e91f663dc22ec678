/*
 * Gives tests a private folder to work in, moves whole files to and from byte vectors, finds
 * sample folders and runs shell commands. Failing to open or write a file, or to make the folder,
 * throws and so fails the calling test. A missing sample folder gives an empty path instead, and a
 * command that did not exit normally gives -1, so callers must check for these.
 */
#include "test_support.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

namespace qv::test {

TempDir::TempDir() {
    std::random_device device;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() /
                         ("quorvane-test-" + std::to_string(device()) + std::to_string(attempt));
        // create_directory returns false when the folder already exists, so a taken name leads to
        // another attempt instead of two runs sharing, and later deleting, one folder.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    // With an error_code, remove_all reports a failure here instead of throwing filesystem_error;
    // an exception leaving a destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::vector<uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

FolderListing FolderContents(const std::filesystem::path& folder) {
    FolderListing contents;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        contents[entry.path().filename().string()] = ReadBytes(entry.path());
    return contents;
}

namespace {
std::filesystem::path FirstExisting(std::initializer_list<const char*> candidates) {
    for (const char* candidate : candidates)
        if (std::filesystem::is_directory(candidate)) return candidate;
    return {};
}
}  // namespace

std::filesystem::path PydicomTestFiles() {
    return FirstExisting({"/usr/lib/python3/dist-packages/pydicom/data/test_files"});
}

std::filesystem::path NibabelTestFiles() {
    return FirstExisting({"/usr/lib/python3/dist-packages/nibabel/tests/data"});
}

int RunCommand(const std::string& command, std::string* output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::array<char, 4096> buffer;
    size_t got;
    // Reads to the end even without output, so the command cannot block on a full pipe while
    // pclose waits for it. Text already in output stays, as this appends.
    while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        if (output) output->append(buffer.data(), got);
    const int status = pclose(pipe);
    // A command ended by a signal has no exit status and gives -1, like a failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qv::test

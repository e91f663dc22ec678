/*
 * Runs a Python script that makes compressed images, then parses the tab-separated manifest it
 * leaves into a list that lives for the rest of the program. Lookups by name go through that list,
 * so whichever test asks first pays for the making. The remaining helpers work on bytes alone: one
 * finds where compressed pixel data starts in a file, the other measures how far two decoded
 * frames lie apart.
 */
#include "codec_test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "codec/encapsulated_pixels.h"
#include "test_support.h"

namespace qv::codec::test_files {
namespace {

std::string Quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

// Samples are little endian; going through int16_t is what restores the sign. Bytes FF F7 give
// 0xF7FF, which is -2049 as signed and 63487 as unsigned.
int32_t SampleValue(const SampleLayout& layout, std::span<const uint8_t> frame, size_t i) {
    if (layout.bits_allocated == 8)
        return layout.pixel_representation ? static_cast<int8_t>(frame[i]) : frame[i];
    const auto raw = static_cast<uint16_t>(frame[2 * i] | frame[2 * i + 1] << 8);
    return layout.pixel_representation ? static_cast<int16_t>(raw) : raw;
}

}  // namespace

std::string RunFixtureScript(const std::string& arguments) {
    const std::filesystem::path script =
        std::filesystem::path(QUORVANE_SOURCE_DIR) / "tests/codec/codec_fixtures.py";
    std::string output;
    // Standard error is folded into the output, so a failing script's message shows up in the
    // test's report.
    const int status =
        qv::test::RunCommand("/usr/bin/python3 " + Quoted(script) + " " + arguments + " 2>&1", &output);
    EXPECT_EQ(status, 0) << output;
    return output;
}

const std::vector<CompressedFile>& CompressedFiles() {
    // Initialised before the list, because the lambda below writes into this folder.
    static const std::unique_ptr<qv::test::TempDir> folder = std::make_unique<qv::test::TempDir>();
    static const std::vector<CompressedFile> files = [] {
        RunFixtureScript(Quoted(folder->Path()));
        std::vector<CompressedFile> made;
        std::ifstream manifest(folder->Path() / "manifest.tsv");
        std::string line;
        while (std::getline(manifest, line)) {
            std::istringstream fields(line);
            CompressedFile file;
            std::string path, expected;
            SampleLayout& layout = file.source.layout;
            std::getline(fields, file.name, '\t');
            std::getline(fields, path, '\t');
            std::getline(fields, file.syntax, '\t');
            fields >> file.source.pixel_data_element >> layout.rows >> layout.columns >>
                layout.bits_allocated >> layout.bits_stored >> layout.pixel_representation;
            // The extraction above stops in front of the tab; left there, it would make the next
            // getline read an empty path.
            fields.ignore(1);
            std::getline(fields, expected, '\t');
            fields >> file.tolerance;
            file.path = path;
            file.expected = qv::test::ReadBytes(expected);
            made.push_back(std::move(file));
        }
        // The views are set once the vector has stopped growing: a short string keeps its
        // characters inside the object, so a move during push_back would leave an earlier view
        // dangling.
        for (CompressedFile& file : made) file.source.transfer_syntax = file.syntax;
        return made;
    }();
    return files;
}

const CompressedFile& FileNamed(const std::string& name) {
    const std::vector<CompressedFile>& files = CompressedFiles();
    const auto found =
        std::find_if(files.begin(), files.end(), [&](const CompressedFile& f) { return f.name == name; });
    if (found == files.end()) throw std::runtime_error("no test file " + name);
    return *found;
}

// Searches backwards from the last place a 12-byte header fits, so the first match is the last in
// the file. Input under 12 bytes never enters the loop and gives -1.
int64_t FindEncapsulatedPixelData(std::span<const uint8_t> bytes) {
    // (7FE0,0010), OB or OW, undefined length.
    for (auto at = static_cast<int64_t>(bytes.size()) - 12; at >= 0; --at) {
        const uint8_t* p = bytes.data() + at;
        if (p[0] == 0xE0 && p[1] == 0x7F && p[2] == 0x10 && p[3] == 0 && p[4] == 'O' &&
            (p[5] == 'B' || p[5] == 'W') && std::all_of(p + 8, p + 12, [](uint8_t b) { return b == 0xFF; }))
            return at;
    }
    return -1;
}

int32_t LargestDifference(const SampleLayout& layout, std::span<const uint8_t> a,
                          std::span<const uint8_t> b) {
    // Counts the samples of the shorter frame, so a difference in size does not show here; compare
    // the sizes first.
    const size_t count = std::min(a.size(), b.size()) / static_cast<size_t>(layout.bits_allocated / 8);
    int32_t largest = 0;
    for (size_t i = 0; i < count; ++i)
        largest = std::max(largest, std::abs(SampleValue(layout, a, i) - SampleValue(layout, b, i)));
    return largest;
}

}  // namespace qv::codec::test_files

// The reader against pydicom on the real files that Debian's pydicom package
// ships: encodings, numbers, UIDs, the bytes each offset field points at, and
// the pixel values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <sstream>
#include <string>

#include "dicom/dicom.h"
#include "test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using Facts = std::map<std::string, std::string>;

std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned so that c >> 4 stays within 0 to 15. A signed char of C8 would
    // be negative and index before the table. C8 gives "c8", in lower case, which has to match
    // what the oracle prints.
    for (const unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

// Removes spaces and NULs from the end only, the two bytes DICOM pads values with. Those at the
// front or in the middle are part of the value and stay.
std::string StripPadding(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

std::vector<fs::path> ListRealFiles() {
    std::vector<fs::path> files;
    const fs::path pydicom = test::PydicomTestFiles(), nibabel = test::NibabelTestFiles();
    // Without pydicom's folder the list stays empty, even if nibabel's files are there, and SetUp
    // then skips the tests.
    if (pydicom.empty()) return files;
    for (const fs::path& folder :
         {pydicom, nibabel.empty() ? fs::path() : nibabel / ".." / "nicom" / "tests" / "data"}) {
        if (folder.empty() || !fs::is_directory(folder)) continue;
        // Looks at the folder's direct entries only. The nibabel path contains "..", so paths are
        // normalised here, once; the same string later goes to the oracle and serves as the key of
        // its facts.
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".dcm") files.push_back(entry.path().lexically_normal());
    }
    // A directory is listed in no particular order. Sorting makes each run compare the files, and
    // report failures, in the same order.
    std::sort(files.begin(), files.end());
    return files;
}

// What pydicom reads from each file, keyed by path.
std::map<std::string, Facts> PydicomFacts(const std::vector<fs::path>& files) {
    std::string command = "/usr/bin/python3 '" QUORVANE_SOURCE_DIR "/tests/dicom/pydicom_oracle.py'";
    // All files go into one command, so Python and pydicom start only once. The quotes keep a path
    // with spaces together in the shell.
    for (const auto& file : files) command += " '" + file.string() + "'";
    std::string output;
    // A failed run gives an empty map, which SetUp turns into a test failure and not a skip.
    if (test::RunCommand(command, &output) != 0) return {};
    std::map<std::string, Facts> facts;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // A line is path, tab, key, tab, value. Only the first two tabs split it, so the value may
        // contain more. With no tab at all, a is npos and a + 1 wraps to 0; the second search then
        // finds nothing either and the line is dropped.
        const size_t a = line.find('\t'), b = line.find('\t', a + 1);
        if (b == std::string::npos) continue;
        facts[line.substr(0, a)][line.substr(a + 1, b - a - 1)] = line.substr(b + 1);
    }
    return facts;
}

class RealFiles : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the tests share one oracle run. The file
    // list must be built first, since the facts are asked for exactly those files.
    static void SetUpTestSuite() {
        files_ = new std::vector<fs::path>(ListRealFiles());
        facts_ = new std::map<std::string, Facts>(PydicomFacts(*files_));
    }
    static void TearDownTestSuite() {
        delete files_;
        delete facts_;
    }
    void SetUp() override {
        // Missing test files skip the test, but files without facts fail it, so a broken oracle
        // cannot pass unnoticed. Either way the test body does not run.
        if (files_->empty()) GTEST_SKIP() << "pydicom's test files are not installed";
        ASSERT_FALSE(facts_->empty()) << "the pydicom oracle gave nothing";
    }
    static std::vector<fs::path>* files_;
    static std::map<std::string, Facts>* facts_;
};
std::vector<fs::path>* RealFiles::files_ = nullptr;
std::map<std::string, Facts>* RealFiles::facts_ = nullptr;

// Files where this reader and pydicom differ by design, and why.
const std::map<std::string, std::vector<std::string>> kKnownDifferences = {
    // The data set is written in implicit VR although the meta header names
    // explicit VR; detection reads how the SOP Class UID is written.
    {"SC_rgb_jpeg.dcm", {"implicit"}},
    // The data set starts one byte in; pydicom, forced, guesses implicit VR
    // and reads garbage, while the SOP Class UID is written in explicit VR.
    {"no_meta.dcm", {"implicit"}},
};

// The key is one of the oracle's keys, or "conversion error" for a file whose load is expected to
// throw. A file that is not listed has no known difference.
bool KnownDifference(const std::string& file, const std::string& key) {
    const auto it = kKnownDifferences.find(file);
    return it != kKnownDifferences.end() &&
           std::find(it->second.begin(), it->second.end(), key) != it->second.end();
}

TEST_F(RealFiles, RecordMatchesPydicom) {
    int compared = 0;
    for (const auto& path : *files_) {
        const auto found = facts_->find(path.string());
        if (found == facts_->end()) continue;
        const Facts& py = found->second;
        const std::string name = path.filename().string();
        SCOPED_TRACE(name);
        TDicom record;
        std::vector<uint8_t> image;
        // A load that throws is reported and the loop goes on, so one bad file does not hide the
        // results of the others.
        try {
            record.GetFileInfo(path.string(), &image);
        } catch (const std::exception& error) {
            if (!KnownDifference(name, "conversion error"))
                ADD_FAILURE() << "conversion error: " << error.what();
            continue;
        }
        // The opposite check: a file listed as throwing that now loads fails here, which keeps the
        // table of known differences up to date.
        EXPECT_FALSE(KnownDifference(name, "conversion error")) << "no conversion error any more";
        if (!record.IsDicom) continue;
        ++compared;
        // A fact is compared only if the oracle gave it and the file is not listed as differing in
        // it. number() throws on a missing key, so it must be called only after has() said yes.
        auto has = [&](const char* key) { return py.count(key) && !KnownDifference(name, key); };
        auto number = [&](const char* key) { return std::stoll(py.at(key)); };

        EXPECT_EQ(record.FileSize, static_cast<int32_t>(fs::file_size(path)));
        EXPECT_EQ(record.LittleEndian, py.at("little") == "1");
        if (has("implicit")) {
            EXPECT_EQ(record.ImplicitVR, py.at("implicit") == "1");
        }
        if (has("rows")) {
            EXPECT_EQ(record.Rows, number("rows"));
        }
        if (has("columns")) {
            EXPECT_EQ(record.Columns, number("columns"));
        }
        if (has("bits_allocated")) {
            EXPECT_EQ(record.BitsAllocated, number("bits_allocated"));
        }
        if (has("pixel_representation")) {
            EXPECT_EQ(record.PixelRepresentation, number("pixel_representation"));
        }
        if (has("bits_stored")) {
            EXPECT_EQ(record.BitsStored, number("bits_stored"));
        }
        if (has("high_bit")) {
            EXPECT_EQ(record.HighBit, number("high_bit"));
        }
        if (has("instance_number")) {
            EXPECT_EQ(record.InstanceNumber, number("instance_number"));
        }
        if (has("series_number")) {
            EXPECT_EQ(record.SeriesNumber, number("series_number"));
        }
        if (has("rescale_slope")) {
            EXPECT_EQ(record.RescaleSlope, std::stod(py.at("rescale_slope")));
        }
        if (has("rescale_intercept")) {
            EXPECT_EQ(record.RescaleIntercept, std::stod(py.at("rescale_intercept")));
        }

        // Each text equals pydicom's value, and its offset field points at
        // exactly those bytes in the file, as the series writer relies on.
        const struct {
            const char* key;
            const std::string& text;
            int32_t pos;
        } texts[] = {
            {"sop_instance_uid", record.SOPInstanceUID, record.SOPInstanceUIDPos},
            {"study_instance_uid", record.StudyInstanceUID, record.StudyInstanceUIDPos},
            {"series_instance_uid", record.SeriesInstanceUID, record.SeriesInstanceUIDPos},
            {"patient_name", record.PatientName, record.PatientNamePos},
            {"modality", record.Modality, -1},
        };
        for (const auto& t : texts) {
            if (!has(t.key)) continue;
            SCOPED_TRACE(t.key);
            // Both sides are compared as hex, so names in any character set are matched byte for
            // byte without decoding them.
            EXPECT_EQ(Hex(StripPadding(t.text)), py.at(t.key));
            if (t.pos < 0) continue;
            // Guards the slice on the next line, which would otherwise run past the image. The
            // slice uses the text as the record holds it, not the stripped one, so its length must
            // fit the bytes in the file.
            ASSERT_LE(static_cast<size_t>(t.pos) + t.text.size(), image.size());
            EXPECT_EQ(std::string(image.begin() + t.pos, image.begin() + t.pos + t.text.size()), t.text);
        }

        // Encapsulated pixel data has an undefined length: the scan does not take it.
        if (has("encapsulated") && py.at("encapsulated") == "1") {
            // 0 is what the record holds when no pixel data was taken, as in a record that never
            // met the element.
            EXPECT_EQ(record.PixelDataPos, 0);
        }
        if (has("pixel_data_length")) {
            // A truncated file keeps the length its header promises; pydicom
            // reads what is there.
            const size_t pos = static_cast<size_t>(record.PixelDataPos);
            ASSERT_LE(pos, image.size());
            // With the value at 1000, a promised length of 8192 and a file of 5000 bytes, 4000
            // bytes are there. The check of pos above keeps the subtraction from wrapping around.
            const size_t in_file = std::min(static_cast<size_t>(record.PixelDataLength), image.size() - pos);
            EXPECT_EQ(static_cast<int64_t>(in_file), number("pixel_data_length"));
            const std::string_view data(reinterpret_cast<const char*>(image.data()) + pos, in_file);
            EXPECT_EQ(Hex(data.substr(0, 16)), py.at("pixel_data_head"));
            // The last 16 bytes, or all of them if there are fewer. Without the inner min, a value
            // of 10 bytes would make the start wrap to a huge number and substr throw.
            EXPECT_EQ(Hex(data.substr(data.size() - std::min(data.size(), size_t{16}))),
                      py.at("pixel_data_tail"));
        }

        if (has("pixel_count")) {
            const auto count = static_cast<size_t>(number("pixel_count"));
            // The extra slot is not part of the capacity passed below, so a changed 7 means
            // GetData wrote past its limit. It is removed before the sums, or it would be counted
            // as a sample.
            std::vector<int32_t> values(count + 1, 7);
            record.GetData(values.data(), count, false);
            EXPECT_EQ(values.back(), 7);
            values.pop_back();
            // The start value is an int64_t because accumulate adds in that type. A 512 x 512
            // image of samples near 65535 sums to about 17 billion, far more than an int32_t
            // holds.
            EXPECT_EQ(std::accumulate(values.begin(), values.end(), int64_t{0}), number("pixel_sum"));
            EXPECT_EQ(*std::min_element(values.begin(), values.end()), number("pixel_min"));
            EXPECT_EQ(*std::max_element(values.begin(), values.end()), number("pixel_max"));
            record.GetData(values.data(), count, true);
            EXPECT_EQ(std::accumulate(values.begin(), values.end(), int64_t{0}), number("rescaled_sum"));
        }
    }
    // Files that throw, have no facts or are not DICOM are passed over above. This lower bound
    // keeps the test from passing when hardly anything was compared.
    EXPECT_GE(compared, 40) << "too few real files were compared";
}

// The samples a truncated file no longer holds are 0, and nothing is written
// past them.
TEST_F(RealFiles, TruncatedFileGivesZeroForMissingSamples) {
    const fs::path path = test::PydicomTestFiles() / "MR_truncated.dcm";
    if (!fs::exists(path)) GTEST_SKIP() << "MR_truncated.dcm is not there";
    TDicom record;
    record.GetFileInfo(path.string());
    ASSERT_EQ(record.BytesPerPixel, 2);
    const auto promised = static_cast<size_t>(record.PixelDataLength / 2);
    // Rounds down, so a sample cut in half at the end of the file counts as missing, like those
    // after it.
    const auto held = (static_cast<size_t>(record.FileSize) - static_cast<size_t>(record.PixelDataPos)) / 2;
    ASSERT_LT(held, promised);
    std::vector<int32_t> values(promised + 1, -7);
    record.GetData(values.data(), promised, true);
    // The last sample still in the file is not 0, so the zeros checked next begin exactly where
    // the file ends and not earlier.
    EXPECT_NE(values[held - 1], 0);
    EXPECT_TRUE(std::all_of(values.begin() + static_cast<long>(held), values.end() - 1,
                            [](int32_t v) { return v == 0; }));
    EXPECT_EQ(values.back(), -7);
}

}  // namespace
}  // namespace qv

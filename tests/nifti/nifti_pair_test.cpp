// .hdr/.img pairs: read exactly as the same volume in one .nii, whichever file
// is named and whichever is compressed; ANALYZE 7.5 headers and incomplete
// pairs refused with one line naming the file at fault.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nifti/nifti_files.h"
#include "nifti/nifti_reader.h"
#include "nifti_fixture.h"
#include "test_support.h"

namespace qv {
namespace {

using test::Gzip;
using test::NiftiFixture;
using test::StoredBytes;
using test::TempDir;
using test::WriteBytes;

// Opens the file and copies the volume out through a callback that gives the reader the start of
// each row, so the result is laid out x fastest, then row, then slice. A refusal at opening
// reaches the caller as the reader's exception.
std::vector<float> ReadAll(const std::string& path) {
    NiftiReader reader(path);
    const NiftiHeader& h = reader.Header();
    // The fill is a value that Volume() does not contain (scaled, it runs from 497 down to
    // -618.5), so a row left unwritten in one of two compared reads shows up as a difference.
    std::vector<float> values(static_cast<size_t>(h.VoxelCount()), -12345.0f);
    reader.ReadVolume([&](int32_t z, int32_t y) {
        // z is widened first so that the row index is formed in size_t. With 3 rows of 4 columns,
        // z = 1 and y = 2 give (1 * 3 + 2) * 4 = 20.
        return values.data() + (static_cast<size_t>(z) * h.rows + y) * h.columns;
    });
    return values;
}

// A scaled big-endian int16 volume: the same header for the .nii and the pair.
NiftiFixture Volume() {
    NiftiFixture f;
    f.big_endian = true;
    f.slope = 0.5;
    f.intercept = -3;
    std::vector<int16_t> values(24);
    // The subtraction is unsigned and wraps from i = 11 on; the cast to int16_t brings back the
    // intended value, such as 1000 - 1067 = -67. All 24 values differ, so a misplaced voxel cannot
    // go unnoticed.
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int16_t>(1000 - 97 * i);
    // The order given here has to agree with f.big_endian, because the fixture appends voxel bytes
    // as they are and swaps only header fields.
    f.voxels = StoredBytes(values, true);
    return f;
}

// The pair's header: the .nii's first header_bytes (348 as FSL writes it, or
// 352 with the extension flag), magic "ni1" (or `magic`), vox_offset 0.
std::vector<uint8_t> PairHeader(NiftiFixture f, size_t header_bytes, const std::string& magic = "ni1") {
    f.magic = magic;
    // It has to be set to 0 explicitly: the default of -1 makes Bytes() write the end of the
    // header block, 352, which in an .img would skip real voxels.
    f.vox_offset = 0;
    // Without voxels Bytes() returns just the header block, 352 or 544 bytes, which the resize
    // then cuts to the wanted length. The fixture is taken by value, so the caller's volume keeps
    // its voxels.
    f.voxels.clear();
    std::vector<uint8_t> bytes = f.Bytes();
    bytes.resize(header_bytes);
    return bytes;
}

TEST(NiftiPair, ReadsAsTheSameVolumeInOneFileWhicheverFileIsNamedOrCompressed) {
    const NiftiFixture volume = Volume();
    TempDir dir;
    WriteBytes(dir / "one.nii", volume.Bytes());
    const std::vector<float> expected = ReadAll((dir / "one.nii").string());

    struct Case {
        const char* header_name;
        const char* voxels_name;
        size_t header_bytes;
        const char* opened;  // the name given to the reader
    };
    // The rows vary which half is opened, whether the extension flag is present, the case of the
    // names and which halves are compressed. Each is compared with the one .nii read above.
    const Case cases[] = {
        {"a.hdr", "a.img", 348, "a.hdr"},
        {"a.hdr", "a.img", 352, "a.img"},
        {"a.HDR", "a.IMG", 348, "a.IMG"},
        {"a.hdr.gz", "a.img.gz", 348, "a.hdr.gz"},
        {"a.hdr.gz", "a.img.gz", 352, "a.img.gz"},
        {"a.hdr", "a.img.gz", 348, "a.hdr"},  // only the voxels compressed
        {"a.hdr.gz", "a.img", 348, "a.img"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.header_name) + " + " + c.voxels_name + ", opened as " + c.opened);
        TempDir pair;
        const std::vector<uint8_t> header = PairHeader(volume, c.header_bytes);
        const bool header_gz = std::string(c.header_name).ends_with(".gz");
        const bool voxels_gz = std::string(c.voxels_name).ends_with(".gz");
        WriteBytes(pair / c.header_name, header_gz ? Gzip(header) : header);
        WriteBytes(pair / c.voxels_name, voxels_gz ? Gzip(volume.voxels) : volume.voxels);
        NiftiReader reader((pair / c.opened).string());
        EXPECT_TRUE(reader.Header().pair);
        // In a single file an offset of 0 is raised to the end of the header block; in a pair it
        // has to stay 0, as the .img has no header to skip.
        EXPECT_EQ(reader.Header().voxel_offset, 0);
        EXPECT_EQ(reader.Path(), (pair / c.voxels_name).string());  // what says "cut short" names the .img
        EXPECT_EQ(ReadAll((pair / c.opened).string()), expected);
    }
}

TEST(NiftiPair, ANiftiTwoPairReadsAsItsSingleFile) {
    NiftiFixture volume = Volume();
    volume.format = 2;
    TempDir dir;
    WriteBytes(dir / "two.nii", volume.Bytes());
    // The explicit length of 8 keeps the bytes after the embedded NUL, where a plain literal would
    // end at "ni2". Cutting at 540 drops the four extension bytes from the 544-byte block.
    WriteBytes(dir / "two.hdr", PairHeader(volume, 540, std::string("ni2\0\r\n\032\n", 8)));
    WriteBytes(dir / "two.img", volume.voxels);
    EXPECT_EQ(ReadAll((dir / "two.img").string()), ReadAll((dir / "two.nii").string()));
}

TEST(NiftiPair, VoxOffsetCountsFromTheStartOfTheImgAndSingleSlicesReadAlike) {
    const NiftiFixture volume = Volume();
    TempDir dir;
    std::vector<uint8_t> header = PairHeader(volume, 348);
    const float offset = 16;
    std::vector<uint8_t> field = StoredBytes(std::vector<float>{offset}, true);
    // PairHeader() forces the offset to 0, so the field is patched afterwards: four bytes at 108,
    // big-endian like the rest of this header.
    std::memcpy(&header[108], field.data(), 4);
    std::vector<uint8_t> voxels(16, 0xEE);  // what precedes the voxels is never read
    voxels.insert(voxels.end(), volume.voxels.begin(), volume.voxels.end());
    WriteBytes(dir / "o.hdr", header);
    WriteBytes(dir / "o.img", voxels);
    WriteBytes(dir / "one.nii", volume.Bytes());
    const std::vector<float> expected = ReadAll((dir / "one.nii").string());
    EXPECT_EQ(ReadAll((dir / "o.hdr").string()), expected);

    for (const char* name : {"o.hdr", "one.nii"}) {
        SCOPED_TRACE(name);
        NiftiReader reader((dir / name).string(), {}, false);
        const NiftiHeader& h = reader.Header();
        std::vector<float> slice(static_cast<size_t>(h.columns) * h.rows);
        reader.ReadSlice(
            1, [&](int32_t, int32_t y) { return slice.data() + static_cast<size_t>(y) * h.columns; });
        // Slice 1 is the last of two, so it has to equal the second half of the whole read: values
        // 12 to 23 of 24.
        EXPECT_EQ(slice,
                  std::vector<float>(expected.begin() + static_cast<long>(slice.size()), expected.end()));
    }
}

TEST(NiftiPair, RefusesAnalyzeHeadersAndIncompletePairsWithOneLine) {
    const NiftiFixture volume = Volume();
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
        const char* opened;
        const char* starts_with;  // the file named first in the message
        const char* message_part;
    };
    // Ten bytes are five int16 voxels, which leaves 38 of the 48 bytes the header calls for.
    std::vector<uint8_t> short_voxels(volume.voxels.begin(), volume.voxels.end() - 10);
    // The four NULs form a non-empty string, so the fixture writes them as the magic instead of
    // falling back to "n+1". The file at fault is often not the one opened, hence separate fields
    // for the two.
    const std::vector<Case> cases = {
        {"ANALYZE 7.5 by its header",
         {{"an.hdr", PairHeader(volume, 348, std::string(4, '\0'))}, {"an.img", volume.voxels}},
         "an.hdr",
         "an.hdr",
         "an.hdr is an ANALYZE 7.5 header, not NIfTI-1: "},
        {"ANALYZE 7.5 by its image",
         {{"an.hdr", PairHeader(volume, 348, std::string(4, '\0'))}, {"an.img", volume.voxels}},
         "an.img",
         "an.hdr",
         "an.hdr is an ANALYZE 7.5 header, not NIfTI-1: "},
        {"no .img", {{"a.hdr", PairHeader(volume, 348)}}, "a.hdr", "a.hdr", "a.img: cannot open: "},
        {"no .hdr", {{"a.img", volume.voxels}}, "a.img", "a.img", "a.hdr: cannot open: "},
        {".img cut short",
         {{"a.hdr", PairHeader(volume, 348)}, {"a.img", short_voxels}},
         "a.hdr",
         "a.img",
         "cut short"},
        {".hdr shorter than its header",
         {{"a.hdr", PairHeader(volume, 300)}, {"a.img", volume.voxels}},
         "a.img",
         "a.hdr",
         "too short for a NIfTI-1 header (300 bytes, the header takes 348)"},
        {"a single-file header beside an .img",
         {{"a.hdr", PairHeader(volume, 352, "n+1")}, {"a.img", volume.voxels}},
         "a.img",
         "a.hdr",
         "a single-file NIfTI-1 header (magic \"n+1\"), not the header of a .hdr/.img pair"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const auto& [name, bytes] : c.files) WriteBytes(dir / name, bytes);
        try {
            NiftiReader reader((dir / c.opened).string());
            ADD_FAILURE() << "not refused";
        } catch (const NiftiError& error) {
            const std::string message = error.what();
            // rfind with position 0 matches only at the start, so this checks that the message
            // begins with the full path of the expected file.
            EXPECT_EQ(message.rfind((dir / c.starts_with).string(), 0), 0u) << message;
            EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

// The magic decides here, not the file name. No .img exists beside one.hdr, so the voxels can only
// have come from the .hdr itself.
TEST(NiftiPair, AHdrHoldingItsOwnVoxelsIsReadAsOneFile) {
    const NiftiFixture volume = Volume();
    TempDir dir;
    WriteBytes(dir / "one.hdr", volume.Bytes());  // magic "n+1": the voxels follow the header
    WriteBytes(dir / "one.nii", volume.Bytes());
    EXPECT_FALSE(NiftiReader((dir / "one.hdr").string()).Header().pair);
    EXPECT_EQ(ReadAll((dir / "one.hdr").string()), ReadAll((dir / "one.nii").string()));
}

TEST(NiftiPair, CompanionsKeepCaseAndTryTheSameCompressionFirst) {
    // Only names are worked out, and no files are created. Letter case carries over within each
    // extension, an added ".gz" is lower case, and a name without a .hdr or .img extension has no
    // companions.
    const struct {
        const char* path;
        std::vector<std::string> companions;
    } cases[] = {
        {"d/a.hdr", {"d/a.img", "d/a.img.gz"}},
        {"d/a.img", {"d/a.hdr", "d/a.hdr.gz"}},
        {"a.hdr.gz", {"a.img.gz", "a.img"}},
        {"a.Img.GZ", {"a.Hdr.GZ", "a.Hdr"}},
        {"A.HDR", {"A.IMG", "A.IMG.gz"}},
        {"a.nii", {}},
        {"a.nii.gz", {}},
        {"hdr", {}},
        {"a.gz", {}},
        {".hdr", {".img", ".img.gz"}},
    };
    // Comparing whole vectors checks the order as well, which is the order of preference.
    for (const auto& c : cases) EXPECT_EQ(PairCompanions(c.path), c.companions) << c.path;
}

}  // namespace
}  // namespace qv

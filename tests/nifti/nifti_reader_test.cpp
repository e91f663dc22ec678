// The NIfTI reader on its own: every supported datatype in both byte orders and
// both header formats, the scaling rules, vox_offset, short files, gzip, the
// refusals, and real files from nibabel checked against nibabel itself.
#include "nifti/nifti_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "nifti/nifti_source.h"
#include "nifti_fixture.h"
#include "test_support.h"

namespace qv {
namespace {

using test::Gzip;
using test::NiftiFixture;
using test::StoredBytes;
using test::TempDir;
using test::WriteBytes;

// The first volume as the reader delivers it: x fastest, then file row, then slice.
struct Loaded {
    // A copy, because the reader it comes from is gone once Load() returns.
    NiftiHeader header;
    std::vector<float> values;
    // The z of each slice announcement, in the order the calls came, so a test can see a repeated,
    // missing or misordered one.
    std::vector<int32_t> slices_started;
};

// Reads the volume with both callbacks: the first hands out the destination of each row, the
// second records slice starts. The buffer is sized from the header before reading and is not
// resized during it, so the row pointers stay valid.
Loaded Load(const std::string& path) {
    NiftiReader reader(path);
    Loaded loaded{reader.Header(), {}, {}};
    const NiftiHeader& h = reader.Header();
    // A voxel that the reader leaves out keeps this fill and stands out against the small expected
    // values of most tests.
    loaded.values.assign(static_cast<size_t>(h.VoxelCount()), -12345.0f);
    reader.ReadVolume(
        [&](int32_t z, int32_t y) {
            return loaded.values.data() + (static_cast<size_t>(z) * h.rows + y) * h.columns;
        },
        [&](int32_t z) { loaded.slices_started.push_back(z); });
    return loaded;
}

// The result owns its header and values, so it stays usable after the temporary directory goes out
// of scope. The default name has no .gz even though some callers pass compressed bytes, which
// makes the reader go by content.
Loaded LoadBytes(const std::vector<uint8_t>& bytes, const std::string& name = "volume.nii") {
    TempDir dir;
    WriteBytes(dir / name, bytes);
    return Load((dir / name).string());
}

// Same bits, or both not a number.
bool SameFloat(float a, float b) {
    // Comparing bits tells -0.0 from +0.0, which == does not. The second half accepts any two
    // NaNs, whose bits may differ, and which == would call unequal.
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Callers with a braced list must name T, since it cannot be deduced from braces; callers with a
// vector can leave it out.
template <typename T>
std::vector<uint8_t> Le(std::vector<T> values) {
    return StoredBytes(values, false);
}

// Little-endian element bytes to big-endian ones.
std::vector<uint8_t> Swapped(std::vector<uint8_t> bytes, int element) {
    // Reverses each group of `element` bytes in place. With an element of 1 nothing changes, and a
    // last group that is too short is left as it is.
    for (size_t i = 0; i + element <= bytes.size(); i += element)
        std::reverse(bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(i + element));
    return bytes;
}

// One datatype with the header's bits per voxel, and the floats that its three stored voxels must
// become. Both lists need exactly three entries, because the test divides the byte count by 3 to
// get the element size.
struct TypeCase {
    int16_t datatype;
    int16_t bitpix;
    std::vector<uint8_t> little_endian;  // three stored voxels
    std::vector<float> expected;
};

TEST(NiftiReader, EveryDatatypeConvertsExactlyInBothByteOrdersAndFormats) {
    const float inf = std::numeric_limits<float>::infinity();
    // The values sit at the ends of each type's range. The stored -0.0 must come back as +0.0,
    // which is what 1 * v + 0 gives, and SameFloat would tell them apart. The subnormal 1e-40 must
    // not be flushed to zero, and 1e300 overflows a float to infinity.
    const std::vector<TypeCase> cases = {
        {2, 8, Le<uint8_t>({0, 255, 128}), {0.0f, 255.0f, 128.0f}},
        {256, 8, Le<int8_t>({-128, 127, -1}), {-128.0f, 127.0f, -1.0f}},
        {512, 16, Le<uint16_t>({65535, 0, 40000}), {65535.0f, 0.0f, 40000.0f}},
        {4, 16, Le<int16_t>({-32768, 32767, -1}), {-32768.0f, 32767.0f, -1.0f}},
        // 32-bit integers beyond 2^24 round once, to nearest even.
        {768,
         32,
         Le<uint32_t>({4294967295u, 16777217u, 16777219u}),
         {4294967296.0f, 16777216.0f, 16777220.0f}},
        {8,
         32,
         Le<int32_t>({-2147483647 - 1, 2147483647, -16777217}),
         {-2147483648.0f, 2147483648.0f, -16777216.0f}},
        {16, 32, Le<float>({-1.5f, 1e-40f, -0.0f}), {-1.5f, 1e-40f, 0.0f}},
        {64, 64, Le<double>({0.1, 1e300, -2.5}), {0.1f, inf, -2.5f}},
    };
    // Rows of 19 voxels, so each row has voxels before, inside and after the
    // blocks of eight that are converted together, at every alignment.
    constexpr size_t kColumns = 19, kRows = 3;
    for (const TypeCase& c : cases) {
        const size_t size = c.little_endian.size() / 3;
        std::vector<uint8_t> stored;
        std::vector<float> expected;
        for (size_t i = 0; i < kColumns * kRows; ++i) {
            // Since 7 leaves 1 when divided by 3, k steps 0, 1, 2 along a row, and the i /
            // kColumns term shifts the next row. The three rows start with k = 0, 2 and 1, so
            // every column meets all three values.
            const size_t k = (i * 7 + i / kColumns) % 3;
            stored.insert(stored.end(), c.little_endian.begin() + static_cast<long>(k * size),
                          c.little_endian.begin() + static_cast<long>((k + 1) * size));
            expected.push_back(c.expected[k]);
        }
        for (const int format : {1, 2}) {
            for (const bool big : {false, true}) {
                SCOPED_TRACE("datatype " + std::to_string(c.datatype) + " NIfTI-" + std::to_string(format) +
                             (big ? " big-endian" : " little-endian"));
                NiftiFixture f;
                f.format = format;
                f.big_endian = big;
                // The fixture's other sizes stay at their defaults, so this is a 19 x 3 x 1 volume
                // and its 57 voxels match the bytes built above.
                f.dim[1] = kColumns, f.dim[2] = kRows, f.dim[3] = 1;
                f.datatype = c.datatype;
                f.bitpix = c.bitpix;
                // The fixture swaps header fields but not voxels, so big-endian data has to be
                // prepared here, by element size: 16 bits swap in pairs, 8 bits stay put.
                f.voxels = big ? Swapped(stored, c.bitpix / 8) : stored;
                const Loaded loaded = LoadBytes(f.Bytes());
                EXPECT_EQ(loaded.header.format, format);
                EXPECT_EQ(loaded.header.big_endian, big);
                // This has to stop the test on failure, because the loop below indexes both
                // vectors by the same i.
                ASSERT_EQ(loaded.values.size(), expected.size());
                for (size_t i = 0; i < expected.size(); ++i) {
                    ASSERT_TRUE(SameFloat(loaded.values[i], expected[i]))
                        << "voxel " << i << ": " << loaded.values[i] << " instead of " << expected[i];
                }
            }
        }
    }
}

TEST(NiftiReader, ScalingIsDoneInDoubleAndRoundedOnceWithUnusableSlopesMeaningUnscaled) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float slope, intercept;
        int16_t stored;
        float expected;
    };
    // The expected values follow slope * stored + intercept, for example 2 * 1000 - 1024 = 976.
    // The groups below separate an unusable slope, which also cancels the intercept, from an
    // unusable intercept, which leaves the slope in force: 2 * 7 + 0 = 14.
    const Case cases[] = {
        {2.0f, -1024.0f, 1000, 976.0f},
        // Float arithmetic would give -3276.2002 and 100.29999.
        {0.1f, 0.2f, -32764, -3276.2f},
        {0.1f, 0.2f, 1001, 100.3f},
        {-1.0f, 0.5f, 7, -6.5f},
        // A slope of 0 or one that is not finite: stored values unscaled, intercept ignored.
        {0.0f, 5.0f, 7, 7.0f},
        {nan, nan, 7, 7.0f},
        {inf, 3.0f, 7, 7.0f},
        {-inf, 3.0f, 7, 7.0f},
        // A usable slope with an intercept that is not finite: intercept 0.
        {2.0f, nan, 7, 14.0f},
        {2.0f, -inf, 7, 14.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("slope " + std::to_string(c.slope) + " intercept " + std::to_string(c.intercept));
        NiftiFixture f;
        f.dim[1] = 11, f.dim[2] = 1, f.dim[3] = 1;  // converted one by one and in a block of eight
        f.slope = c.slope;
        f.intercept = c.intercept;
        // Eleven equal voxels make one block of eight plus three single ones, so both conversion
        // paths must give the same result for the same input.
        f.voxels = Le(std::vector<int16_t>(11, c.stored));
        const Loaded loaded = LoadBytes(f.Bytes());
        EXPECT_EQ(loaded.values, std::vector<float>(11, c.expected));
        // The header keeps the slope as stored even when it is not used for scaling. SameFloat is
        // needed for the NaN row, as NaN does not equal itself.
        EXPECT_TRUE(SameFloat(static_cast<float>(loaded.header.stored_slope), c.slope));
    }
}

TEST(NiftiReader, DeliversRowsInFileOrderAndAnnouncesEachSlice) {
    NiftiFixture f;
    f.dim[1] = 700, f.dim[2] = 3, f.dim[3] = 2;  // rows long enough for several rows per chunk
    std::vector<int16_t> stored(700 * 3 * 2);
    // The unsigned subtraction wraps for the first values and the cast restores them, so the data
    // runs from -3000 to 26393. That fits int16_t without repeats, so a row delivered to the wrong
    // place is caught.
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<int16_t>(i * 7 - 3000);
    f.voxels = Le(stored);
    const Loaded loaded = LoadBytes(f.Bytes());
    // Each slice has to be announced exactly once and in increasing order.
    EXPECT_EQ(loaded.slices_started, (std::vector<int32_t>{0, 1}));
    for (size_t i = 0; i < stored.size(); ++i) ASSERT_EQ(loaded.values[i], stored[i]) << "voxel " << i;
}

TEST(NiftiReader, VoxelsStartAtVoxOffsetButNeverInsideTheHeaderBlock) {
    struct Case {
        const char* what;
        int format;
        size_t extension_bytes;
        double vox_offset;  // -1: right after the extension
    };
    // An offset of 0 or 100 would point into the header, so reading must start at the end of the
    // header block instead. With -1 the fixture writes the real position, such as 352 + 48 = 400.
    const Case cases[] = {
        {"NIfTI-1 with a 48-byte extension", 1, 48, -1},
        {"NIfTI-1, vox_offset 0 (read from 352)", 1, 0, 0},
        {"NIfTI-1, vox_offset 100 (read from 352)", 1, 0, 100},
        {"NIfTI-2 with a 64-byte extension", 2, 64, -1},
        {"NIfTI-2, vox_offset 0 (read from 544)", 2, 0, 0},
    };
    for (const Case& c : cases) {
        for (const bool gz : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (gz ? ", gzip" : ""));
            NiftiFixture f;
            f.format = c.format;
            // If reading began inside the extension, int16 voxels would come out as 0x7f7f, or
            // 32639, while the true values run from 1 to 24.
            f.extension.assign(c.extension_bytes, 0x7f);
            f.vox_offset = c.vox_offset;
            std::vector<int16_t> stored(4 * 3 * 2);
            // Counting from 1 keeps zero out of the data, so zero bytes read from the header block
            // cannot pass for a first voxel.
            for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<int16_t>(i + 1);
            f.voxels = Le(stored);
            const auto bytes = f.Bytes();
            const Loaded loaded = LoadBytes(gz ? Gzip(bytes) : bytes);
            // The fixture's HeaderBlock() gives 352 or 544. The rows with an offset of 0 or 100
            // have no extension, so the same sum holds for them.
            EXPECT_EQ(loaded.header.voxel_offset, static_cast<int64_t>(f.HeaderBlock() + c.extension_bytes));
            for (size_t i = 0; i < stored.size(); ++i)
                ASSERT_EQ(loaded.values[i], stored[i]) << "voxel " << i;
        }
    }
}

// The message a refusal gives, or "" when the file is accepted.
std::string Refusal(const std::vector<uint8_t>& bytes, const std::string& name = "case.nii") {
    // Only the constructor runs here, so a problem that shows up later, while reading voxels,
    // would count as accepted. Each refusal is also checked for its path prefix and for being a
    // single line, whichever test calls this.
    TempDir dir;
    const std::string path = (dir / name).string();
    WriteBytes(path, bytes);
    try {
        NiftiReader reader(path);
        return "";
    } catch (const NiftiError& error) {
        const std::string message = error.what();
        EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        // Drops the path and the ": " after it, two characters, so that callers can compare text
        // that does not depend on the temporary directory.
        return message.substr(path.size() + 2);
    }
}

// A volume written into a patient's study with slices left blank is lost
// data: a file that holds fewer voxel bytes than its header's sizes is
// refused, saying how many are missing, plain or compressed alike.
TEST(NiftiReader, FilesHoldingFewerVoxelBytesThanTheHeaderSaysAreRefused) {
    // The change runs after the voxels are filled in, so a case can shorten them as well as edit
    // header fields.
    auto volume = [](auto change) {  // 4 x 3 x 2 int16: 48 voxel bytes from byte 352
        NiftiFixture f;
        f.voxels = Le(std::vector<int16_t>(24, 7));
        change(f);
        return f.Bytes();
    };
    // The size counts from the start of the file, header included: 352 + 21 leaves ten whole int16
    // voxels and one odd byte.
    auto cut = [](std::vector<uint8_t> bytes, size_t size) {
        bytes.resize(size);
        return bytes;
    };
    const auto whole = volume([](NiftiFixture&) {});
    // The text ends in "352, ", five characters, which the row with offset 400 cuts off to put its
    // own offset there. Changing this ending means changing that substr too.
    const std::string needs = "cut short: its 4 x 3 x 2 volume needs 48 voxel bytes from byte 352, ";
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string plain, gzip;  // the message after "PATH: "
    };
    // An offset exactly at the end of the data counts as cut short with 0 bytes held; only one
    // beyond it is reported as past the end. For 1e30 the message shows the cap, 2^62 - 1, with
    // "or more", and filling is switched off because no buffer could reach that offset.
    const std::vector<Case> cases = {
        {"ten whole voxels and half of the eleventh", cut(whole, 352 + 21),
         needs + "the file holds 21 (27 bytes missing)",
         needs + "the compressed stream holds 21 (27 bytes missing)"},
        {"one byte short", cut(whole, 352 + 47), needs + "the file holds 47 (1 byte missing)",
         needs + "the compressed stream holds 47 (1 byte missing)"},
        {"nothing after the header", cut(whole, 352), needs + "the file holds 0 (48 bytes missing)",
         needs + "the compressed stream holds 0 (48 bytes missing)"},
        {"vox_offset puts the volume partly past the end",
         volume([](NiftiFixture& f) { f.vox_offset = 380, f.voxels.resize(20); }),
         "cut short: its 4 x 3 x 2 volume needs 48 voxel bytes from byte 380, the file holds 20 (28 bytes "
         "missing)",
         "cut short: its 4 x 3 x 2 volume needs 48 voxel bytes from byte 380, the compressed stream holds 20 "
         "(28 "
         "bytes missing)"},
        {"vox_offset past the end", cut(volume([](NiftiFixture& f) { f.vox_offset = 4096; }), 400),
         "vox_offset 4096 lies past the end of the file (400 bytes): all 48 voxel bytes of its 4 x 3 x 2 "
         "volume "
         "are missing",
         "vox_offset 4096 lies past the end of the data (the stream inflates to 400 bytes): all 48 voxel "
         "bytes of "
         "its 4 x 3 x 2 volume are missing"},
        {"vox_offset at the end", cut(volume([](NiftiFixture& f) { f.vox_offset = 400; }), 400),
         needs.substr(0, needs.size() - 5) + "400, the file holds 0 (48 bytes missing)",
         needs.substr(0, needs.size() - 5) + "400, the compressed stream holds 0 (48 bytes missing)"},
        {"vox_offset beyond any file",
         volume([](NiftiFixture& f) { f.vox_offset = 1e30, f.fill_to_offset = false; }),
         "vox_offset 4611686018427387903 or more lies past the end of the file (400 bytes): all 48 voxel "
         "bytes of "
         "its 4 x 3 x 2 volume are missing",
         "vox_offset 4611686018427387903 or more lies past anything the file can hold (at most "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Refusal(c.bytes), c.plain);
        const std::string gzip = Refusal(Gzip(c.bytes), "case.nii.gz");
        // Only the start is compared, because the last row's message goes on with figures that
        // depend on the compressed size. The plain message above is compared in full.
        EXPECT_EQ(gzip.rfind(c.gzip, 0), 0u) << gzip;
    }
    // The uncut file has to be accepted in both forms; otherwise the refusals above could have
    // some other cause than the missing bytes.
    EXPECT_EQ(Refusal(whole), "");
    EXPECT_EQ(Refusal(Gzip(whole), "case.nii.gz"), "");
}

// A compressed file cannot inflate to more than 1032 times its size: a header
// that puts its voxels beyond that is refused at once, without inflating.
TEST(NiftiReader, CompressedFileWhoseHeaderClaimsMoreThanDeflateCanHoldIsRefusedFromTheHeader) {
    struct Case {
        const char* what;
        int format;
        int64_t x, y, z;
        double vox_offset;  // -1: right after the header block
        std::string message_part;
    };
    // The first row needs 1024 * 1024 * 1024 * 2 = 2147483648 bytes. The offset of the others is
    // 2^33, a power of two that the float field of NIfTI-1 holds exactly.
    const Case cases[] = {
        {"1024 x 1024 x 1024 int16 from a header alone", 1, 1024, 1024, 1024, -1,
         "cut short: its 1024 x 1024 x 1024 volume needs 2147483648 voxel bytes from byte 352, more than the "
         "file can hold (at most "},
        {"NIfTI-1 vox_offset of 8 GiB", 1, 4, 3, 2, 8589934592.0,
         "vox_offset 8589934592 lies past anything the file can hold (at most "},
        {"NIfTI-2 vox_offset of 8 GiB", 2, 4, 3, 2, 8589934592.0,
         "vox_offset 8589934592 lies past anything the file can hold (at most "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NiftiFixture f;
        f.format = c.format;
        f.dim[1] = c.x, f.dim[2] = c.y, f.dim[3] = c.z;
        f.vox_offset = c.vox_offset;
        // Without this the fixture would pad the file with zeros up to 8 GiB before the voxels.
        f.fill_to_offset = false;
        // The voxels stay at 24 whatever the header claims, so the compressed file is tiny and its
        // limit lies far below the claim.
        f.voxels = Le(std::vector<int16_t>(24, 3));
        const auto compressed = Gzip(f.Bytes());
        const std::string message = Refusal(compressed, "case.nii.gz");
        EXPECT_EQ(message.rfind(c.message_part, 0), 0u) << message;
        // The limit is computed from this run's compressed size, so the check does not depend on
        // how well zlib packs the data. A file of 100 bytes would give at most 103200.
        const std::string limit = "at most " + std::to_string(compressed.size() * 1032) + " bytes from " +
                                  std::to_string(compressed.size()) +
                                  " compressed bytes, deflate's limit being 1032 to 1";
        EXPECT_NE(message.find(limit), std::string::npos) << message;
    }
}

// A stream that really holds the claimed volume, however highly compressed,
// is read whole: the buffer grows as it inflates, from its first size on.
TEST(NiftiReader, CompressedVoxelsLargerThanTheFirstInflateBufferAreReadWhole) {
    NiftiFixture f;
    f.datatype = 2, f.bitpix = 8;
    f.dim[1] = 1024, f.dim[2] = 1024, f.dim[3] = 9;  // 9 MiB: two doublings past the first 4 MiB
    // Guards the premise of the test: if the first buffer were enlarged to half of these 9 MiB or
    // more, the voxels would no longer force two doublings.
    ASSERT_GT(9u << 20, 2 * kNiftiFirstInflateBytes);
    f.voxels.resize(9u << 20);
    // As a byte, i / 4096 repeats every 1 MiB, but i % 7 does not, since 1 MiB is 4 more than a
    // multiple of 7. A chunk lost or copied to the wrong place while the buffer grows therefore
    // changes values.
    for (size_t i = 0; i < f.voxels.size(); ++i) f.voxels[i] = static_cast<uint8_t>(i / 4096 + i % 7);
    const Loaded loaded = LoadBytes(Gzip(f.Bytes(), 2), "big.nii.gz");
    ASSERT_EQ(loaded.values.size(), f.voxels.size());
    for (size_t i = 0; i < f.voxels.size(); ++i) ASSERT_EQ(loaded.values[i], f.voxels[i]) << "voxel " << i;
}

// Block-gzip tools write many members; each must be read to the stream's true
// end wherever it stops relative to the reader's buffers: the compressed input
// (kGzipInputBytes a read) and the inflated voxels (kNiftiFirstInflateBytes
// first). gzip -dc is the reference.
TEST(NiftiReader, GzipMembersEndingAtAnyBufferBoundaryAreAllRead) {
    // The test needs the gzip program as its reference, so it is skipped where that cannot be run.
    if (test::RunCommand("gzip --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "gzip is not installed";
    NiftiFixture f;
    f.datatype = 2, f.bitpix = 8;
    f.dim[1] = 1024, f.dim[2] = 1024, f.dim[3] = 5;  // 5 MiB, stored uncompressed: sizes are exact
    f.voxels.resize(5u << 20);
    uint32_t state = 12345;
    // A generator with a fixed seed and 32-bit wraparound, using its top byte. The data is the
    // same on every run and has no simple pattern that could hide shifted bytes.
    for (uint8_t& v : f.voxels) v = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    const auto bytes = f.Bytes();
    const size_t in = kGzipInputBytes;
    const size_t out = 352 + kNiftiFirstInflateBytes;  // stream offset of the inflate buffer's first end

    // Exactly one of the two sizes is set in each case: either how much the first member holds, or
    // where it ends in the compressed file.
    struct Case {
        std::string what;
        size_t first_member_bytes;  // uncompressed bytes in the first member (0: see first_member_end)
        size_t first_member_end;    // compressed size of the first member
    };
    std::vector<Case> cases;
    // Two input boundaries with five offsets each put the member's end just before, on and just
    // after the edge of a read. The next member's two magic bytes then fall on either side of it
    // or straddle it.
    for (const size_t boundary : {in, 2 * in})
        for (const int delta : {-2, -1, 0, 1, 2})
            cases.push_back({"first member ends at input byte " + std::to_string(boundary) + " + " +
                                 std::to_string(delta),
                             0, boundary + delta});
    // With 352 bytes the first member holds the header block alone and the voxels begin in the
    // second. The other three end one byte before, at and one byte after the first end of the
    // inflate buffer.
    for (const size_t at : {size_t{352}, out - 1, out, out + 1})
        cases.push_back({"first member holds " + std::to_string(at) + " bytes", at, 0});

    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first member's content: either the given count, or enough that
        // deflate's output plus a padded header lands exactly on the given end.
        const size_t first = c.first_member_bytes ? c.first_member_bytes : c.first_member_end - 2000;
        const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + static_cast<long>(first));
        const std::vector<uint8_t> tail(bytes.begin() + static_cast<long>(first), bytes.end());
        std::vector<uint8_t> file;
        if (c.first_member_bytes) {
            file = Gzip(head, 1, 0);
        } else {
            // Level 0 is used here and for the other members, so the output size follows the input
            // size and not its content.
            file = test::GzipMemberOfSize(head, c.first_member_end, 0);
            ASSERT_EQ(file.size(), c.first_member_end);
        }
        const auto rest = Gzip(tail, 3, 0);  // and three more members after it
        file.insert(file.end(), rest.begin(), rest.end());

        const std::string path = (dir / "members.nii.gz").string();
        WriteBytes(path, file);
        const std::string reference = (dir / "reference.nii").string();
        // The quotes keep a temporary path with spaces as one argument for the shell.
        ASSERT_EQ(test::RunCommand("gzip -dc '" + path + "' > '" + reference + "'"), 0);
        const auto expected = test::ReadBytes(reference);
        ASSERT_EQ(expected, bytes);  // the file is what the test meant to write
        const Loaded loaded = Load(path);
        ASSERT_EQ(loaded.values.size(), f.voxels.size());
        // The reference still has its 352-byte header block, which is skipped so that both sides
        // start at the first voxel. One search for the first difference replaces over five million
        // assertions.
        const auto differs = std::mismatch(loaded.values.begin(), loaded.values.end(), expected.begin() + 352,
                                           [](float value, uint8_t stored) { return value == stored; });
        EXPECT_EQ(differs.first, loaded.values.end())
            << "first difference at voxel " << (differs.first - loaded.values.begin());
    }
}

TEST(NiftiReader, FourDimensionalFileYieldsItsFirstVolumeOnlyWhateverFollowsIt) {
    for (const bool gz : {false, true}) {
        SCOPED_TRACE(gz ? "gzip" : "plain");
        NiftiFixture f;
        // dim[0] is the number of dimensions and dim[4] the number of volumes, so the header
        // describes three volumes of 4 x 3 x 2.
        f.dim[0] = 4, f.dim[4] = 3;
        std::vector<int16_t> stored(24 * 3);
        // Each later volume adds 1000, so a voxel from the wrong volume is recognisable: index 5
        // holds 5, 1005 and 2005 in turn.
        for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<int16_t>(i / 24 * 1000 + i % 24);
        f.voxels = Le(stored);
        auto bytes = f.Bytes();
        // The sizes must go from large to small because the same buffer is cut in place. The
        // second one keeps the first volume's 48 bytes and 30 of the next, so the first is still
        // complete and must be accepted.
        for (const size_t size :
             {bytes.size(), size_t{352 + 48 + 30}}) {  // whole, or cut in the second volume
            bytes.resize(size);
            const Loaded loaded = LoadBytes(gz ? Gzip(bytes) : bytes);
            ASSERT_EQ(loaded.values.size(), 24u);
            for (size_t i = 0; i < 24; ++i) EXPECT_EQ(loaded.values[i], static_cast<float>(i));
        }
    }
}

TEST(NiftiReader, GzipIsRecognisedByItsBytesAndReadAcrossMembers) {
    NiftiFixture f;
    f.dim[1] = 64, f.dim[2] = 64, f.dim[3] = 5;
    std::vector<int16_t> stored(64 * 64 * 5);
    // The multiplication scatters the bits, so the data compresses poorly and each of the three
    // members carries a real amount of it.
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<int16_t>((i * 2654435761u) >> 17);
    f.voxels = Le(stored);
    for (const int members : {1, 3}) {
        // The second name lacks .gz, so only the content can show that the file is compressed.
        for (const char* name : {"volume.nii.gz", "volume.nii"}) {
            SCOPED_TRACE(std::to_string(members) + " members, named " + name);
            const auto compressed = Gzip(f.Bytes(), members);
            TempDir dir;
            WriteBytes(dir / name, compressed);
            NiftiReader reader((dir / name).string());
            EXPECT_TRUE(reader.Compressed());
            // The size is that of the compressed file on disk, not of the data it inflates to.
            EXPECT_EQ(reader.FileSize(), static_cast<int64_t>(compressed.size()));
            const Loaded loaded = Load((dir / name).string());
            for (size_t i = 0; i < stored.size(); ++i)
                ASSERT_EQ(loaded.values[i], stored[i]) << "voxel " << i;
        }
    }
}

TEST(NiftiReader, PlainFileReportsItsSizeOnDisk) {
    NiftiFixture f;
    f.voxels = Le(std::vector<int16_t>(24, 1));
    TempDir dir;
    WriteBytes(dir / "a.nii", f.Bytes());
    NiftiReader reader((dir / "a.nii").string());
    EXPECT_FALSE(reader.Compressed());
    EXPECT_EQ(reader.FileSize(), 352 + 48);
}

// Every refusal comes from the constructor, before a caller has changed anything.
TEST(NiftiReader, RefusesUnusableFilesWithOneLineNamingTheFile) {
    // Starts from a valid volume and lets each case change as little as it needs, so the refusal
    // can be put down to that change.
    auto header_with = [](auto change) {
        NiftiFixture f;
        f.voxels = Le(std::vector<int16_t>(24, 1));
        change(f);
        return f.Bytes();
    };
    const auto plain = header_with([](NiftiFixture&) {});
    const auto compressed = Gzip(plain);
    auto corrupt = compressed;
    // These bytes lie past the ten-byte gzip header, inside the deflate data, and XOR with a
    // non-zero value changes every one of them.
    for (size_t i = 20; i < 40; ++i) corrupt[i] ^= 0x5a;
    auto bad_crc = compressed;
    // The trailer is eight bytes, the CRC-32 first and then the length, so the sixth byte from the
    // end belongs to the CRC. The data itself still inflates, and the damage shows only in the
    // final check.
    bad_crc[bad_crc.size() - 6] ^= 0x01;  // the CRC-32 of the trailer

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message_part;
    };
    // A single file of 350 bytes is refused although the header takes 348, because the block with
    // the extension flag runs to 352. For the memory case, 32767 cubed at 4 bytes a float is just
    // over 131060 GiB, reported as 131061.
    const std::vector<Case> cases = {
        {"empty file", {}, "too short for a NIfTI header (0 bytes)"},
        {"shorter than the header block", std::vector<uint8_t>(plain.begin(), plain.begin() + 350),
         "too short for a NIfTI-1 header (350 bytes"},
        {"a text file", std::vector<uint8_t>(400, 'a'), "not a NIfTI-1 or NIfTI-2 file"},
        {"gzip of a text file", Gzip(std::vector<uint8_t>(400, 'a')), "not a NIfTI-1 or NIfTI-2 file"},
        {"header of a pair", header_with([](NiftiFixture& f) { f.magic = "ni1"; }), ".hdr/.img pair"},
        {"NIfTI-2 header of a pair", header_with([](NiftiFixture& f) { f.format = 2, f.magic = "ni2"; }),
         ".hdr/.img pair"},
        {"dim[1] 0", header_with([](NiftiFixture& f) { f.dim[1] = 0; }),
         "matrix size 0 x 3 x 2 is not a volume"},
        {"dim[2] negative", header_with([](NiftiFixture& f) { f.dim[2] = -3; }), "matrix size 4 x -3 x 2"},
        {"dim[3] 0", header_with([](NiftiFixture& f) { f.dim[3] = 0; }), "matrix size 4 x 3 x 0"},
        {"big-endian dim[3] negative",
         header_with([](NiftiFixture& f) { f.big_endian = true, f.dim[3] = -1; }), "matrix size 4 x 3 x -1"},
        {"RGB", header_with([](NiftiFixture& f) { f.datatype = 128; }),
         "datatype 128 (RGB24) is not supported"},
        {"64-bit integers", header_with([](NiftiFixture& f) { f.datatype = 1024; }), "datatype 1024 (int64)"},
        {"datatype 0", header_with([](NiftiFixture& f) { f.datatype = 0; }), "datatype 0 is not supported"},
        {"too big for memory", header_with([](NiftiFixture& f) { f.dim[1] = f.dim[2] = f.dim[3] = 32767; }),
         "a 32767 x 32767 x 32767 volume needs 131061 GiB"},
        {"NIfTI-2 beyond 32-bit sizes", header_with([](NiftiFixture& f) {
             // 2^40 voxels in one row are more than a 32-bit size can hold, so the file must be
             // refused before the size is narrowed.
             f.format = 2, f.dim[1] = int64_t{1} << 40, f.dim[2] = f.dim[3] = 1;
         }),
         "volume needs"},
        {"NIfTI-2 sizes whose product has no integer", header_with([](NiftiFixture& f) {
             // The product is 2^186 voxels, far beyond a 64-bit integer. At 4 bytes each that is
             // 2^188 bytes, or 2^158 GiB, which is the 3.65e+47 expected in the message.
             f.format = 2, f.dim[1] = f.dim[2] = f.dim[3] = int64_t{1} << 62;
         }),
         "volume needs 3.65e+47 GiB"},
        {"corrupt gzip data", corrupt, "compressed data is corrupt"},
        {"gzip with a wrong CRC", bad_crc, "compressed data is corrupt (incorrect data check)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // Compressed cases get the plain name too, so they are recognised by content before being
        // refused.
        const std::string path = (dir / "case.nii").string();
        WriteBytes(path, c.bytes);
        try {
            NiftiReader reader(path);
            ADD_FAILURE() << "not refused";
        } catch (const NiftiError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
            EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

TEST(NiftiReader, RefusesWhatCannotBeOpened) {
    TempDir dir;
    // The second path is an existing directory, which has to be refused with the same wording as a
    // missing file. The reason after "cannot open: " is left unchecked, as it differs between the
    // two.
    for (const std::string& path : {(dir / "missing.nii").string(), dir.Path().string()}) {
        SCOPED_TRACE(path);
        try {
            NiftiReader reader(path);
            ADD_FAILURE() << "not refused";
        } catch (const NiftiError& error) {
            EXPECT_EQ(std::string(error.what()).rfind(path + ": cannot open: ", 0), 0u) << error.what();
        }
    }
}

// nibabel's reading of the same file is the reference, voxel for voxel.
TEST(NiftiReader, RealFilesMatchNibabel) {
    const auto data = test::NibabelTestFiles();
    if (data.empty()) GTEST_SKIP() << "nibabel's test files are not installed";
    TempDir dir;
    // QUORVANE_SOURCE_DIR has to be defined as a string by the build, because the script is found
    // in the source tree and not relative to the working directory.
    const std::string oracle = std::string(QUORVANE_SOURCE_DIR) + "/tests/nifti/nibabel_oracle.py";
    const std::string nan_slope = (dir / "nan_slope.nii").string();
    // Has the script write the one file that nibabel's own set is not relied on for, so it must
    // succeed before the cases below can use it.
    ASSERT_EQ(test::RunCommand("/usr/bin/python3 " + oracle + " write " + nan_slope), 0);

    struct Case {
        std::string path;
        bool big_endian;
        int16_t datatype;
        bool compressed;
    };
    const Case cases[] = {
        {(data / "anatomical.nii").string(), true, 4, false},              // big-endian int16
        {(data / "reoriented_anat_moved.nii").string(), true, 16, false},  // big-endian float
        {(data / "functional.nii").string(), false, 4, false},             // 4-D, slope and intercept
        {(data / "example4d.nii.gz").string(), false, 4, true},            // 4-D gzip with an extension
        {(data / "example_nifti2.nii.gz").string(), false, 4, true},       // NIfTI-2
        {(data / "standard.nii.gz").string(), false, 2, true},             // unsigned bytes
        {nan_slope, false, 4, false},                                      // scl_slope NaN
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string expected_file = (dir / "expected.f32").string();
        std::string shape;
        // The script leaves the first volume as raw floats in the file and its shape in the
        // captured text. Each case overwrites the same file, so it has to be read before the next
        // one starts.
        ASSERT_EQ(
            test::RunCommand("/usr/bin/python3 " + oracle + " first-volume '" + c.path + "' " + expected_file,
                             &shape),
            0);
        const auto expected_bytes = test::ReadBytes(expected_file);
        const Loaded loaded = Load(c.path);
        const NiftiHeader& h = loaded.header;
        // The shape is expected as columns, rows and slices separated by spaces, with the newline
        // the script prints at the end.
        EXPECT_EQ(shape, std::to_string(h.columns) + " " + std::to_string(h.rows) + " " +
                             std::to_string(h.slices) + "\n");
        EXPECT_EQ(h.big_endian, c.big_endian);
        EXPECT_EQ(h.datatype, c.datatype);
        // Every voxel takes four bytes in the reference. The check stops the case on a mismatch,
        // because the loop below reads four bytes for each loaded voxel.
        ASSERT_EQ(expected_bytes.size(), loaded.values.size() * 4);
        size_t mismatches = 0;
        for (size_t i = 0; i < loaded.values.size(); ++i) {
            float expected;
            // Copying the bytes avoids reading a float through a pointer into a byte buffer, which
            // the language does not allow.
            std::memcpy(&expected, &expected_bytes[i * 4], 4);
            // Every mismatch is counted, but only the first five are printed, so a file that is
            // wrong throughout does not flood the output. The total is checked after the loop.
            if (!SameFloat(loaded.values[i], expected) && mismatches++ < 5)
                ADD_FAILURE() << "voxel " << i << ": " << loaded.values[i] << " vs nibabel " << expected;
        }
        EXPECT_EQ(mismatches, 0u);
    }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Slice by slice, in any order for a plain file or an inflated one, in
// increasing order for a compressed one inflated as it goes: each slice is
// exactly what the whole read gives; a compressed stream cannot go back.
TEST(NiftiReader, ReadsSingleSlicesExactlyAsTheWholeVolume) {
    NiftiFixture f;
    f.dim[1] = 5, f.dim[2] = 3, f.dim[3] = 4;
    // With a slope and an intercept in the header, reading by slice has to apply the same scaling
    // as the whole read; with 1 and 0 a forgotten scaling would pass.
    f.slope = 0.5;
    f.intercept = 3.0;
    std::vector<int16_t> stored(5 * 3 * 4);
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<int16_t>(i * 11 - 200);
    f.voxels = Le(stored);
    const std::vector<uint8_t> bytes = f.Bytes();
    // The plain case asks for slice 3 twice, so rereading is covered as well. The last case leaves
    // out slice 1, so the reader has to pass over a slice nobody asked for.
    const struct {
        const char* name;
        bool gz;
        bool inflate_at_open;
        std::vector<int32_t> order;
    } cases[] = {
        {"plain, any order", false, true, {3, 0, 2, 1, 3}},
        {"gzip inflated at opening, any order", true, true, {2, 0, 3}},
        {"gzip inflated as it goes", true, false, {0, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = (dir / "v.nii").string();
        WriteBytes(path, c.gz ? Gzip(bytes) : bytes);
        const Loaded whole = Load(path);
        // A second reader is opened, so the slices do not depend on any position the whole read
        // left behind.
        NiftiReader reader(path, {}, c.inflate_at_open);
        const size_t slice_size = 15;
        for (const int32_t z : c.order) {
            std::vector<float> slice(slice_size, -1.0f);
            reader.ReadSlice(z,
                             [&](int32_t, int32_t y) { return slice.data() + 5 * static_cast<size_t>(y); });
            for (size_t i = 0; i < slice_size; ++i)
                ASSERT_TRUE(SameFloat(slice[i], whole.values[slice_size * static_cast<size_t>(z) + i]))
                    << "slice " << z << " voxel " << i;
        }
        // By now the stream has gone past slice 1 to slice 3, so asking for it has to throw
        // instead of delivering other data.
        if (!c.inflate_at_open) {
            std::vector<float> slice(slice_size);
            EXPECT_THROW(
                reader.ReadSlice(1, [&](int32_t, int32_t y) { return slice.data() + 5 * size_t(y); }),
                NiftiError);
        }
    }
}

}  // namespace
}  // namespace qv

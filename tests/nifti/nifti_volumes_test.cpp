// The dimensions a NIfTI header declares (dim[0] says how many count) and the
// volumes of a 4-D file: each read on its own or all one after another, plain
// or compressed, and the refusals of volumes a file does not hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nifti/nifti_reader.h"
#include "nifti_fixture.h"
#include "test_support.h"

namespace qv {
namespace {

using test::Gzip;
using test::NiftiFixture;
using test::TempDir;
using test::WriteBytes;

std::string HeaderRefusal(const std::vector<uint8_t>& bytes) {
    try {
        ParseNiftiHeader(bytes.data(), bytes.size(), "f.nii");
    } catch (const NiftiError& error) {
        return error.what();
    }
    return {};
}

TEST(NiftiDimensions, DimZeroSaysWhichDimensionsCountAndFifthToSeventhAreRefused) {
    struct Case {
        const char* name;
        std::vector<int64_t> dim;  // dim[0] to dim[7]
        int32_t slices;
        int32_t volumes;
        const char* refusal;  // a phrase of the refusal, or nullptr
    };
    const Case cases[] = {
        {"3-D", {3, 4, 3, 2, 1, 1, 1, 1}, 2, 1, nullptr},
        {"dim[0] 3 with dim[4] 7 is 3-D", {3, 4, 3, 2, 7, 1, 1, 1}, 2, 1, nullptr},
        {"dim[0] 3 with dim[4] to dim[7] set", {3, 4, 3, 2, 7, 5, 0, -2}, 2, 1, nullptr},
        {"dim[0] 2 leaves dim[3] unused", {2, 4, 3, 0, 9, 1, 1, 1}, 1, 1, nullptr},
        {"4-D", {4, 4, 3, 2, 5, 1, 1, 1}, 2, 5, nullptr},
        {"4-D of one volume", {4, 4, 3, 2, 1, 1, 1, 1}, 2, 1, nullptr},
        {"5-D of one in dim[5]", {5, 4, 3, 2, 3, 1, 1, 1}, 2, 3, nullptr},
        {"dim[5] 2", {5, 4, 3, 2, 3, 2, 1, 1}, 0, 0, "dim[5] is 2: only 3-D volumes and 4-D series"},
        {"dim[7] 3", {7, 4, 3, 2, 1, 1, 1, 3}, 0, 0, "dim[7] is 3"},
        {"dim[4] 0 in a 4-D file", {4, 4, 3, 2, 0, 1, 1, 1}, 0, 0, "dim[4] is 0, not a number of volumes"},
        {"dim[0] 0", {0, 4, 3, 2, 1, 1, 1, 1}, 0, 0, "dim[0] is 0, not a number of dimensions from 1 to 7"},
        {"dim[0] 8", {8, 4, 3, 2, 1, 1, 1, 1}, 0, 0, "dim[0] is 8"},
    };
    for (const int format : {1, 2}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", NIfTI-" + std::to_string(format));
            NiftiFixture f;
            f.format = format;
            for (int i = 0; i < 8; ++i) f.dim[i] = c.dim[static_cast<size_t>(i)];
            const std::vector<uint8_t> bytes = f.Bytes();
            if (c.refusal) {
                EXPECT_NE(HeaderRefusal(bytes).find(c.refusal), std::string::npos) << HeaderRefusal(bytes);
                continue;
            }
            const NiftiHeader h = ParseNiftiHeader(bytes.data(), bytes.size(), "f.nii");
            EXPECT_EQ(h.columns, 4);
            EXPECT_EQ(h.rows, 3);
            EXPECT_EQ(h.slices, c.slices);
            EXPECT_EQ(h.volumes, c.volumes);
        }
    }
}

// A 4 x 3 x 2 file of `volumes` volumes whose voxel n of volume v holds 1000 v + n.
std::vector<uint8_t> FourDimensional(int volumes) {
    NiftiFixture f;
    f.dim[0] = 4, f.dim[4] = volumes;
    std::vector<int16_t> stored(static_cast<size_t>(24 * volumes));
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<int16_t>(i / 24 * 1000 + i % 24);
    f.voxels = test::StoredBytes(stored, false);
    return f.Bytes();
}

// Slice z of volume v as the reader converts it.
std::vector<float> Slice(NiftiReader& reader, int32_t z, int32_t v) {
    std::vector<float> values(12, -1.0f);
    reader.ReadSlice(z, v, [&](int32_t, int32_t y) { return values.data() + 4 * y; });
    return values;
}

std::vector<float> Expected(int32_t z, int32_t v) {
    std::vector<float> values(12);
    for (int i = 0; i < 12; ++i) values[static_cast<size_t>(i)] = static_cast<float>(1000 * v + 12 * z + i);
    return values;
}

TEST(NiftiVolumes, EachVolumeAloneOrAllInOrderPlainAndCompressed) {
    for (const bool gz : {false, true}) {
        SCOPED_TRACE(gz ? "gzip" : "plain");
        TempDir dir;
        const std::string path = (dir / "series.nii").string();
        const auto bytes = FourDimensional(3);
        WriteBytes(path, gz ? Gzip(bytes) : bytes);
        for (int32_t v = 0; v < 3; ++v) {
            SCOPED_TRACE("volume " + std::to_string(v + 1));
            // Chosen at opening, read whole.
            NiftiReader whole(path, {}, true, {v, 1});
            std::vector<float> values(24);
            whole.ReadVolume([&](int32_t z, int32_t y) { return values.data() + 12 * z + 4 * y; });
            for (int32_t z = 0; z < 2; ++z)
                EXPECT_EQ(std::vector<float>(values.begin() + 12 * z, values.begin() + 12 * (z + 1)),
                          Expected(z, v));
            // Chosen after opening, read slice by slice (a compressed file as its stream goes).
            NiftiReader sliced(path, {}, false);
            sliced.SelectVolumes({v, 1});
            EXPECT_EQ(Slice(sliced, 0, v), Expected(0, v));
            EXPECT_EQ(Slice(sliced, 1, v), Expected(1, v));
        }
        // Every volume, one after another, through one stream.
        NiftiReader all(path, {}, false);
        all.SelectVolumes({0, 3});
        for (int32_t v = 0; v < 3; ++v)
            for (int32_t z = 0; z < 2; ++z) EXPECT_EQ(Slice(all, z, v), Expected(z, v));
    }
}

TEST(NiftiVolumes, VolumesTheFileDoesNotHoldAreRefused) {
    TempDir dir;
    const std::string path = (dir / "series.nii").string();
    auto bytes = FourDimensional(3);
    bytes.resize(352 + 48 * 2 + 10);  // cut in the third volume
    WriteBytes(path, bytes);
    auto refusal = [&](auto&& action) -> std::string {
        try {
            action();
        } catch (const NiftiError& error) {
            return error.what();
        }
        return {};
    };
    // The first two volumes are whole, so each can be read.
    EXPECT_EQ(refusal([&] { NiftiReader(path, {}, true, {1, 1}); }), "");
    EXPECT_EQ(refusal([&] {
                  NiftiReader(path, {}, true, {2, 1});
              }),
              path +
                  ": cut short: volume 3 of its 4 x 3 x 2 x 3 series needs 48 voxel bytes from byte 448, the "
                  "file holds 10 (38 bytes missing)");
    EXPECT_NE(refusal([&] {
                  NiftiReader(path, {}, true, {0, 3});
              }).find("volumes 1 to 3 of its"),
              std::string::npos);
    EXPECT_EQ(refusal([&] {
                  NiftiReader(path, {}, true, {3, 1});
              }),
              path + ": holds 3 volumes, not volume 4");
    EXPECT_EQ(refusal([&] {
                  NiftiReader(path, {}, true, {-1, 1});
              }),
              path + ": holds 3 volumes, not volume 0");
    // A choice that fails leaves the reader as it was; one after a read is refused.
    NiftiReader reader(path, {}, false);
    EXPECT_NE(refusal([&] { reader.SelectVolumes({2, 1}); }), "");
    EXPECT_EQ(reader.Volumes().first, 0);
    EXPECT_EQ(Slice(reader, 1, 0), Expected(1, 0));
    EXPECT_NE(refusal([&] { Slice(reader, 0, 1); }), "");  // not chosen
    std::vector<float> values(24);
    reader.ReadVolume([&](int32_t z, int32_t y) { return values.data() + 12 * z + 4 * y; });
    EXPECT_EQ(refusal([&] {
                  reader.SelectVolumes({1, 1});
              }),
              path + ": the voxels have already been read in part");
}

}  // namespace
}  // namespace qv

// A slice's samples encoded a piece at a time on their way to a file: the
// pieces, put end to end, are the samples of the image encoded whole, and the
// tally is the same; a piece is always whole rows. A file staged piece by
// piece holds the pieces in order, and a maker that throws leaves no file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "encode/pixel_encode.h"
#include "output/output_file.h"
#include "tally_expect.h"
#include "test_support.h"

namespace qv::convert {
namespace {

namespace fs = std::filesystem;

// The rows of a float slice handed out a few at a time, each band a copy
// that the next call overwrites (as a file read in bands gives them).
class FloatBands final : public SliceBands {
public:
    // Keeps a reference to the slice, which must outlive this object. matrix_x is the full row
    // length with padding, and band_rows is the largest number of rows one call may ask for.
    FloatBands(const std::vector<float>& slice, int32_t matrix_x, int32_t band_rows)
        : slice_(slice), matrix_x_(matrix_x), band_rows_(band_rows) {}
    int32_t BandRows() const override { return band_rows_; }
    SliceValues Band(int32_t first_row, int32_t rows, int32_t first_column, int32_t columns) override {
        // The first band may start at any row, for instance just below the top padding; each later
        // one must start where the last ended. An object therefore serves a single pass over the
        // slice.
        if (next_row_ >= 0) {
            EXPECT_EQ(first_row, next_row_) << "bands are asked for in order";
        }
        EXPECT_LE(rows, band_rows_);
        next_row_ = first_row + rows;
        band_.assign(static_cast<size_t>(rows) * static_cast<size_t>(columns), std::nanf(""));
        // The band is packed to the requested columns, while the slice keeps its full rows. With
        // matrix_x 35, first_row 4 and first_column 1, the band's first value comes from index 4 *
        // 35 + 1 = 141.
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < columns; ++c)
                band_[static_cast<size_t>(r * columns + c)] =
                    slice_[static_cast<size_t>((first_row + r) * matrix_x_ + first_column + c)];
        return band_.data();
    }

private:
    const std::vector<float>& slice_;
    int32_t matrix_x_, band_rows_;
    // -1 means that no band has been asked for yet.
    int32_t next_row_ = -1;
    std::vector<float> band_;
};

// Selects the form in which the encoder gets its input: plain floats, integers with a scaling,
// integer rows in reverse order, or bands fetched on demand.
enum class Source { kFloats, kInt16BottomUp, kUInt16, kBands };

struct PieceCase {
    const char* name;
    Source source;
    int32_t rows, columns;  // the stored image
    // Padding counts for each side, so it enters the matrix size twice.
    int32_t pad_rows, pad_cols;
    SampleFormat format;
};

// Sizes around a piece: one piece, several with a short last one, and rows
// longer than a piece (one row a piece).
const PieceCase kPieceCases[] = {
    {"small float slice in one piece", Source::kFloats, 5, 7, 0, 0, {1, -1024, false, true, 12}},
    {"padded floats, many pieces", Source::kFloats, 300, 500, 3, 2, {2.5, -3.25, true, false, 16}},
    {"int16 rows bottom up", Source::kInt16BottomUp, 257, 1024, 0, 0, {1, -1024, false, true, 12}},
    {"uint16 rows longer than a piece", Source::kUInt16, 3, 140000, 0, 0, {0.5, 10, true, true, 16}},
    {"bands of 7 rows", Source::kBands, 50, 33, 4, 1, {1, 0, true, true, 16}},
    // One byte a sample.
    {"8 bits, many pieces", Source::kFloats, 700, 600, 1, 0, {1, 0, false, true, 8, 8}},
    {"signed 8 bits big endian, padded", Source::kFloats, 9, 11, 2, 3, {0.5, -3, true, false, 8, 8}},
    {"signed 6 bits, rows longer than a piece",
     Source::kUInt16,
     3,
     300000,
     0,
     0,
     {0.5, 10, true, true, 6, 8}},
    {"7 bits, int16 rows bottom up", Source::kInt16BottomUp, 20, 30, 0, 0, {1, -5, false, true, 7, 8}},
    {"8 bits in bands of 7 rows", Source::kBands, 50, 33, 4, 1, {2, -1, true, true, 8, 8}},
};

class PieceEncode : public ::testing::TestWithParam<PieceCase> {};

// Encodes the same values once in pieces and once whole, then compares bytes and tallies. A
// dropped, repeated or reordered row at the edge of a piece would show up in the comparison.
TEST_P(PieceEncode, PiecesEndToEndAreTheWholeImagesSamplesAndTally) {
    const PieceCase& c = GetParam();
    // For 300 by 500 with padding 3 and 2, the slice has 306 rows of 504 values, of which only the
    // inner part is encoded.
    const int32_t matrix_x = c.columns + 2 * c.pad_cols, matrix_y = c.rows + 2 * c.pad_rows;
    const auto voxels = static_cast<size_t>(matrix_x) * static_cast<size_t>(matrix_y);
    // The fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937 random(7);
    const bool bytes = c.format.bits_allocated == 8;
    // The ranges run past what 8 or 16 bits can hold, so some raw values do not fit the stored
    // type.
    std::uniform_real_distribution<float> value(bytes ? -300.0f : -3000.0f, bytes ? 300.0f : 70000.0f);
    std::vector<float> floats(voxels);
    for (float& v : floats) v = value(random);
    // Puts a NaN in the middle of the slice. In the 5 by 7 case it is index 17, row 2 and column
    // 3, inside the stored image.
    floats[voxels / 2] = std::numeric_limits<float>::quiet_NaN();
    std::vector<int16_t> int16(voxels);
    std::vector<uint16_t> uint16(voxels);
    for (size_t i = 0; i < voxels; ++i) {
        int16[i] = static_cast<int16_t>(random());
        uint16[i] = static_cast<uint16_t>(random());
    }
    // Only the two integer sources carry this scaling; floats and bands are passed without one.
    const VoxelScaling scaling{1, -7};
    FloatBands bands(floats, matrix_x, 7);
    SliceValues values = floats.data();
    switch (c.source) {
        case Source::kFloats:
            break;
        // The negative stride walks backwards through the buffer. With 20 rows of 30 values, row 0
        // starts at index 19 * 30 = 570 and row 1 at 540.
        case Source::kInt16BottomUp:
            // The file's last row is the slice's first.
            values =
                SliceValues(int16.data() + static_cast<size_t>(matrix_y - 1) * matrix_x, scaling, -matrix_x);
            break;
        case Source::kUInt16:
            values = SliceValues(uint16.data(), scaling);
            break;
        case Source::kBands:
            values = SliceValues(&bands);
            break;
    }

    const size_t row_bytes = (bytes ? 1 : 2) * static_cast<size_t>(c.columns);
    std::vector<uint8_t> pieces;
    ValueTally piece_tally;
    PieceRoom room;
    EncodeSamplesInPieces(
        values, matrix_x, c.pad_rows, c.pad_cols, c.rows, c.columns, c.format, room,
        [&](std::span<const uint8_t> piece) {
            EXPECT_EQ(piece.size() % row_bytes, 0u) << "a piece is whole rows";
            // A row is never split, so one longer than a piece travels alone: 140000 columns of
            // two bytes make a piece of 280000 bytes.
            EXPECT_LE(piece.size(), std::max(kPieceBytes, row_bytes));
            // Appending in the order of the calls makes the later comparison check the order of
            // the pieces too.
            pieces.insert(pieces.end(), piece.begin(), piece.end());
        },
        &piece_tally);

    // The first bands object has been read to its end, and starting again at the top would break
    // its check on the order.
    FloatBands whole_bands(floats, matrix_x, 7);
    if (c.source == Source::kBands) values = SliceValues(&whole_bands);
    // EncodeSamples gets a bare pointer, so the buffer must have exactly the size of the stored
    // rows, without padding.
    std::vector<uint8_t> whole(row_bytes * static_cast<size_t>(c.rows));
    ValueTally whole_tally;
    EncodeSamples(values, matrix_x, c.pad_rows, c.pad_cols, c.rows, c.columns, c.format, whole.data(),
                  &whole_tally);
    EXPECT_EQ(pieces, whole);
    ExpectSameTally(piece_tally, whole_tally);
    if (!bytes) return;

    // One byte a sample: the low byte of the 16-bit little-endian sample of
    // the same range, which is the sample sign-extended; the same tally.
    FloatBands wide_bands(floats, matrix_x, 7);
    if (c.source == Source::kBands) values = SliceValues(&wide_bands);
    // Only the sample width and the byte order change. The range of stored values stays that of
    // the 8-bit format, so both encodings must clip alike.
    SampleFormat wide = c.format;
    wide.bits_allocated = 16;
    wide.little_endian = true;
    std::vector<uint8_t> samples(2 * whole.size());
    ValueTally wide_tally;
    EncodeSamples(values, matrix_x, c.pad_rows, c.pad_cols, c.rows, c.columns, wide, samples.data(),
                  &wide_tally);
    const StoredRange range = StoredRangeOf(c.format);
    for (size_t i = 0; i < whole.size(); ++i) {
        // Joins the low byte and the high byte. For the sample -5 the bytes are FB and FF, which
        // give -5 again, and the single-byte encoding must be FB.
        const auto sample = static_cast<int16_t>(samples[2 * i] | samples[2 * i + 1] << 8);
        ASSERT_GE(sample, range.low) << i;
        ASSERT_LE(sample, range.high) << i;
        ASSERT_EQ(whole[i], static_cast<uint8_t>(sample)) << i;
    }
    ExpectSameTally(whole_tally, wide_tally);
}

INSTANTIATE_TEST_SUITE_P(Cases, PieceEncode, ::testing::ValuesIn(kPieceCases),
                         [](const ::testing::TestParamInfo<PieceCase>& param) {
                             // gtest accepts only letters, digits and underscores in these names,
                             // so "8 bits, many pieces" becomes "8_bits__many_pieces". Case names
                             // must remain distinct after the replacement.
                             std::string name = param.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST(OutputBatchPieces, AFileStagedPieceByPieceHoldsThemInOrder) {
    const test::TempDir dir;
    const std::string path = (dir / "New_DICOM/IM1.dcm").string();
    OutputBatch batch;
    batch.Open({path});
    // This form of Stage calls a maker and hands it a writer. An empty piece in the middle must be
    // accepted and must not end the file. The mode 0640 differs from the 0644 used by other tests,
    // so a fixed mode would be noticed.
    ASSERT_EQ(batch.Stage(
                  path,
                  [](const OutputBatch::PieceWriter& write) {
                      for (const char* piece : {"head ", "", "samples ", "tail"})
                          EXPECT_TRUE(write(test::Bytes(piece)));
                  },
                  0640),
              "");
    batch.Commit();
    EXPECT_EQ(test::ReadBytes(path), test::Bytes("head samples tail"));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(OutputBatchPieces, AMakerThatThrowsLeavesNoFileAndTheBatchGoesOn) {
    const test::TempDir dir;
    const std::string one = (dir / "New_DICOM/IM1.dcm").string(), two = (dir / "New_DICOM/IM2.dcm").string();
    OutputBatch batch;
    batch.Open({one, two});
    // The maker's exception passes through Stage to the caller and is not turned into the returned
    // text. Bytes were already written by then, so there is something to clean up.
    EXPECT_THROW(batch.Stage(
                     one,
                     [](const OutputBatch::PieceWriter& write) {
                         write(test::Bytes("half a file"));
                         throw std::runtime_error("the volume's file ends short");
                     },
                     0644),
                 std::runtime_error);
    // The folder itself stays, since the batch still has it open for the second file.
    EXPECT_TRUE(fs::is_empty(dir / "New_DICOM")) << "the half-written temporary is gone";
    ASSERT_EQ(batch.Stage(two, test::Bytes("whole"), 0644), "");
    // The abandoned file is not counted, and the commit below goes through although one opened
    // path was never staged.
    EXPECT_EQ(batch.Staged(), 1u);
    batch.Commit();
    EXPECT_FALSE(fs::exists(one));
    EXPECT_EQ(test::ReadBytes(two), test::Bytes("whole"));
}

}  // namespace
}  // namespace qv::convert

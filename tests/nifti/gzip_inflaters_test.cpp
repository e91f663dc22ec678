// The ISA-L gzip reader against zlib's, which is the reference: the same
// bytes, the same end and the same refusal for every stream, whatever sizes
// the caller reads and skips in.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nifti/nifti_header.h"
#include "nifti/nifti_source.h"
#include "nifti_fixture.h"
#include "test_support.h"

namespace qv {
namespace {

using test::Gzip;
using test::TempDir;
using test::WriteBytes;

// What a reader gave: every byte read, how far each read and skip went, and
// the refusal, if any (empty when the data simply ended).
struct Outcome {
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> steps;
    std::string refusal;
};

// Reads to the end in a cycle of odd sizes, some of them skips (negative).
Outcome ReadAll(const std::string& path, GzipInflater inflater, const std::vector<long>& pattern) {
    Outcome outcome;
    try {
        auto source = NiftiSource::Open(path, inflater);
        std::vector<uint8_t> buffer;
        for (size_t i = 0;; ++i) {
            const long step = pattern[i % pattern.size()];
            uint64_t moved;
            if (step < 0) {
                moved = source->Skip(static_cast<uint64_t>(-step));
                outcome.bytes.insert(outcome.bytes.end(), static_cast<size_t>(moved), 0xee);
            } else {
                buffer.resize(static_cast<size_t>(step));
                moved = source->Read(buffer.data(), buffer.size());
                outcome.bytes.insert(outcome.bytes.end(), buffer.begin(),
                                     buffer.begin() + static_cast<long>(moved));
            }
            outcome.steps.push_back(moved);
            if (moved < static_cast<uint64_t>(std::labs(step))) break;
        }
    } catch (const NiftiError& error) {
        outcome.refusal = error.what();
    }
    return outcome;
}

// Pseudo-random runs and noise: long matches and literals both, over several
// compressed input buffers.
std::vector<uint8_t> Payload(size_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = 2463534242u;
    for (size_t i = 0; i < size;) {
        state = state * 1664525u + 1013904223u;
        const size_t run = std::min<size_t>(size - i, 1 + (state >> 22));
        const bool noise = (state >> 8) & 1;
        for (size_t k = 0; k < run; ++k, ++i) {
            if (noise) state = state * 1664525u + 1013904223u;
            bytes[i] = static_cast<uint8_t>(noise ? state >> 24 : (state >> 16) & 0x0f);
        }
    }
    return bytes;
}

TEST(GzipInflaters, IsalGivesZlibsBytesEndsAndRefusalsOverOddReadSizes) {
    if (!NiftiSource::FastestIsIsal()) GTEST_SKIP() << "built without ISA-L: zlib alone inflates";
    const auto payload = Payload(3u << 19);  // 1.5 MiB: several input buffers
    const auto whole = Gzip(payload);
    auto with_bytes = [](std::vector<uint8_t> bytes, std::initializer_list<uint8_t> more) {
        bytes.insert(bytes.end(), more);
        return bytes;
    };
    auto flipped = [](std::vector<uint8_t> bytes, size_t from, size_t to, uint8_t mask) {
        for (size_t i = from; i < to; ++i) bytes[i] ^= mask;
        return bytes;
    };
    auto cut = [](const std::vector<uint8_t>& bytes, size_t size) {
        return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(size));
    };
    auto joined = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const size_t n = whole.size();

    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        bool refused;  // else every byte up to where the data ends
    };
    const std::vector<Case> cases = {
        {"one member", whole, false},
        {"stored blocks", Gzip(payload, 1, 0), false},
        {"five members, fastest level", Gzip(payload, 5, 1), false},
        {"an empty member, then one with data", joined(Gzip({}), whole), false},
        {"text after the last member", with_bytes(whole, {'e', 'n', 'd', '\n'}), false},
        {"one stray byte after the member", with_bytes(whole, {0x1f}), false},
        {"cut in the deflate data", cut(whole, n / 2), false},
        {"cut inside the trailer", cut(whole, n - 3), false},
        {"cut before the trailer", cut(whole, n - 8), false},
        {"cut inside the header", cut(whole, 6), false},
        {"second member cut", cut(joined(whole, whole), n + n / 3), false},
        {"corrupt deflate data", flipped(whole, 5000, 5040, 0x5a), true},
        {"wrong CRC-32", flipped(whole, n - 6, n - 5, 0x01), true},
        {"wrong length", flipped(whole, n - 2, n - 1, 0x01), true},
        {"wrong CRC-32 in the second member", joined(whole, flipped(whole, n - 8, n - 7, 0x80)), true},
        {"unknown method in the second member", joined(whole, flipped(whole, 2, 3, 0x01)), true},
    };
    const std::vector<std::vector<long>> patterns = {
        {1, 7, 4093, -13, 65537, 3, 262147, -100003, 999983},
        {1u << 20},
        {352, -3000001},
    };

    TempDir dir;
    const std::string path = (dir / "case.nii.gz").string();
    for (const Case& c : cases) {
        WriteBytes(path, c.file);
        for (size_t p = 0; p < patterns.size(); ++p) {
            SCOPED_TRACE(std::string(c.what) + ", read pattern " + std::to_string(p));
            const Outcome zlib = ReadAll(path, GzipInflater::kZlib, patterns[p]);
            const Outcome isal = ReadAll(path, GzipInflater::kFastest, patterns[p]);
            EXPECT_EQ(isal.refusal, zlib.refusal);
            EXPECT_EQ(!zlib.refusal.empty(), c.refused) << zlib.refusal;
            if (c.refused) continue;  // how far each got before the fault is theirs to choose
            EXPECT_EQ(isal.steps, zlib.steps);
            EXPECT_TRUE(isal.bytes == zlib.bytes)
                << "first difference at byte "
                << (std::mismatch(isal.bytes.begin(), isal.bytes.end(), zlib.bytes.begin(), zlib.bytes.end())
                        .first -
                    isal.bytes.begin());
        }
    }
}

}  // namespace
}  // namespace qv

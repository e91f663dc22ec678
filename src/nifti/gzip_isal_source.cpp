#include "nifti/gzip_isal_source.h"

#ifdef QUORVANE_HAVE_ISAL

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "nifti/nifti_header.h"

namespace qv {
namespace {

// zlib's words for the same faults, so a corrupt file reads alike whichever
// library inflated it.
const char* FaultText(int rc) {
    switch (rc) {
        case ISAL_INVALID_BLOCK:
            return "invalid block type";
        case ISAL_INVALID_SYMBOL:
            return "invalid code";
        case ISAL_INVALID_LOOKBACK:
            return "invalid distance too far back";
        case ISAL_INVALID_WRAPPER:
            return "incorrect header check";
        case ISAL_UNSUPPORTED_METHOD:
            return "unknown compression method";
        case ISAL_INCORRECT_CHECKSUM:
            return "incorrect data check";
        default:
            return "inflate error";
    }
}

// Inflates gzip members one after another (as gzip -dc does); bytes after the
// last member that do not start another one end the data. A stream cut short
// ends the data where the file ends, as with zlib.
class IsalGzipSource final : public NiftiSource {
public:
    IsalGzipSource(std::string path, int fd, int64_t file_size)
        : NiftiSource(std::move(path), fd, file_size),
          input_(new uint8_t[kGzipInputBytes]),
          state_(std::make_unique<inflate_state>()) {
        StartMember();
    }
    bool Compressed() const override { return true; }

    size_t Read(uint8_t* dst, size_t size) override {
        size_t done = 0;
        while (done < size && !finished_) {
            const size_t piece = std::min<size_t>(size - done, 1u << 30);
            state_->next_out = dst + done;
            state_->avail_out = static_cast<uint32_t>(piece);
            Inflate();
            done += piece - state_->avail_out;
        }
        return done;
    }

    uint64_t Skip(uint64_t count) override {
        uint8_t scratch[64 * 1024];
        uint64_t moved = 0;
        while (moved < count && !finished_)
            moved += Read(scratch, static_cast<size_t>(std::min<uint64_t>(count - moved, sizeof scratch)));
        return moved;
    }

private:
    // A fresh inflate state for the member at next_in; the compressed bytes
    // already read stay where they are.
    void StartMember() {
        uint8_t* const next_in = state_->next_in;
        const uint32_t avail_in = state_->avail_in;
        uint8_t* const next_out = state_->next_out;
        const uint32_t avail_out = state_->avail_out;
        isal_inflate_init(state_.get());  // clears the windows too
        state_->crc_flag = ISAL_GZIP;     // parse the header, check CRC-32 and length
        state_->next_in = next_in;
        state_->avail_in = avail_in;
        state_->next_out = next_out;
        state_->avail_out = avail_out;
    }

    // At least `count` compressed bytes ready at next_in, unless the file ends
    // first (see the zlib reader).
    bool Available(size_t count) {
        if (state_->avail_in >= count) return true;
        if (state_->avail_in > 0) std::memmove(input_.get(), state_->next_in, state_->avail_in);
        state_->next_in = input_.get();
        while (state_->avail_in < count && !input_done_) {
            const size_t got = ReadFile(input_.get() + state_->avail_in, kGzipInputBytes - state_->avail_in);
            input_done_ = got == 0;
            state_->avail_in += static_cast<uint32_t>(got);
        }
        return state_->avail_in >= count;
    }

    // A corrupt stream is rare, and zlib tells more (a wrong length from a
    // wrong CRC-32, for one): zlib reads the file again to word the refusal,
    // so it reads the same whichever library inflated the file.
    [[noreturn]] void Refuse(int rc) {
        try {
            const auto zlib = NiftiSource::Open(Path(), GzipInflater::kZlib);
            constexpr uint64_t kStep = uint64_t{1} << 30;
            while (zlib->Skip(kStep) == kStep) {
            }
        } catch (const NiftiError& error) {
            if (std::string(error.what()).find(": compressed data is corrupt") != std::string::npos) throw;
        }
        Fail(std::string("compressed data is corrupt (") + FaultText(rc) + ")");
    }

    bool NextMemberFollows() {
        return Available(2) && state_->next_in[0] == 0x1f && state_->next_in[1] == 0x8b;
    }

    // Fills the output window as far as the data goes. ISA-L keeps a little
    // input and output of its own, so the stream is cut short only when a call
    // with the file at its end neither takes nor gives a byte.
    void Inflate() {
        while (state_->avail_out > 0 && !finished_) {
            Available(1);
            const uint32_t in_before = state_->avail_in;
            const uint32_t out_before = state_->avail_out;
            const int rc = isal_inflate(state_.get());
            if (rc < 0) Refuse(rc);
            if (state_->block_state == ISAL_BLOCK_FINISH) {
                if (NextMemberFollows()) {
                    StartMember();
                } else {
                    finished_ = true;
                }
            } else if (state_->avail_in == in_before && state_->avail_out == out_before) {
                if (input_done_) {
                    finished_ = true;  // the file ends inside the stream: the rest is missing
                    return;
                }
                if (in_before >= kGzipInputBytes)
                    Fail("compressed data is corrupt (inflate made no progress)");
                Available(in_before + 1);  // it wants more than it was given
            }
        }
    }

    std::unique_ptr<uint8_t[]> input_;
    std::unique_ptr<inflate_state> state_;
    bool input_done_ = false;
    bool finished_ = false;
};

}  // namespace

std::unique_ptr<NiftiSource> OpenIsalGzipSource(std::string path, int fd, int64_t file_size) {
    return std::make_unique<IsalGzipSource>(std::move(path), fd, file_size);
}

}  // namespace qv

#endif

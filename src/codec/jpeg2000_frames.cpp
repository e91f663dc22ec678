// JPEG 2000 frames through OpenJPEG, its streams reading from and writing to
// memory. OpenJPEG reports through callbacks: the first error it gives is the
// frame's reason.
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "codec/toolkit_frames.h"

namespace qv::codec {
namespace {

// Bytes a stream reads from (decoding) or writes to (encoding).
struct MemoryStream {
    // Only one side is set per stream: decoding fills `input`, encoding fills `output`, and `at`
    // serves both.
    std::span<const uint8_t> input;
    std::vector<uint8_t>* output = nullptr;
    size_t at = 0;  // for output: from its start
    size_t output_start = 0;
};

// Gives less than asked near the end: with 30 bytes left, a request for 100 copies 30 and returns
// 30. At the end the answer is -1 cast to the unsigned size type, which OpenJPEG takes as end of
// stream.
OPJ_SIZE_T ReadMemory(void* buffer, OPJ_SIZE_T count, void* user) {
    auto& s = *static_cast<MemoryStream*>(user);
    if (s.at >= s.input.size()) return static_cast<OPJ_SIZE_T>(-1);
    const size_t n = std::min<size_t>(count, s.input.size() - s.at);
    std::memcpy(buffer, s.input.data() + s.at, n);
    s.at += n;
    return n;
}

// Returns the distance really moved: at byte 10 of 100, a skip of 200 returns 90 and one of -20
// returns -10. The clamp keeps `at` between 0 and the input size, so the subtractions here and in
// ReadMemory cannot wrap.
OPJ_OFF_T SkipInput(OPJ_OFF_T count, void* user) {
    auto& s = *static_cast<MemoryStream*>(user);
    const auto left = static_cast<OPJ_OFF_T>(s.input.size() - s.at);
    const OPJ_OFF_T n = std::clamp<OPJ_OFF_T>(count, -static_cast<OPJ_OFF_T>(s.at), left);
    s.at = static_cast<size_t>(static_cast<OPJ_OFF_T>(s.at) + n);
    return n;
}

OPJ_BOOL SeekInput(OPJ_OFF_T to, void* user) {
    auto& s = *static_cast<MemoryStream*>(user);
    // A position equal to the size is accepted: it is the end, where the next read reports end of
    // stream.
    if (to < 0 || static_cast<uint64_t>(to) > s.input.size()) return OPJ_FALSE;
    s.at = static_cast<size_t>(to);
    return OPJ_TRUE;
}

// Overwrites in place and grows the vector only past its end, so the encoder can seek back and
// rewrite earlier bytes. With output_start 1000, 50 bytes at position 0 make the vector 1050 long;
// 4 bytes rewritten at 12 land on 1012 and leave the length alone.
OPJ_SIZE_T WriteMemory(void* buffer, OPJ_SIZE_T count, void* user) {
    auto& s = *static_cast<MemoryStream*>(user);
    std::vector<uint8_t>& out = *s.output;
    const size_t at = s.output_start + s.at;
    if (out.size() < at + count) out.resize(at + count);
    std::memcpy(out.data() + at, buffer, count);
    s.at += count;
    return count;
}

OPJ_OFF_T SkipOutput(OPJ_OFF_T count, void* user) {
    auto& s = *static_cast<MemoryStream*>(user);
    // A skip back may reach the start of this frame's output but not the bytes before it, which
    // were in the vector already.
    if (count < 0 && static_cast<size_t>(-count) > s.at) return -1;
    s.at = static_cast<size_t>(static_cast<OPJ_OFF_T>(s.at) + count);
    // Bytes skipped over stay zero until something is written there.
    if (s.output->size() < s.output_start + s.at) s.output->resize(s.output_start + s.at);
    return count;
}

OPJ_BOOL SeekOutput(OPJ_OFF_T to, void* user) {
    auto& s = *static_cast<MemoryStream*>(user);
    if (to < 0) return OPJ_FALSE;
    s.at = static_cast<size_t>(to);
    if (s.output->size() < s.output_start + s.at) s.output->resize(s.output_start + s.at);
    return OPJ_TRUE;
}

struct CodecDeleter {
    void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct ImageDeleter {
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
using Codec = std::unique_ptr<opj_codec_t, CodecDeleter>;
using Stream = std::unique_ptr<opj_stream_t, StreamDeleter>;
using Image = std::unique_ptr<opj_image_t, ImageDeleter>;

// The first error OpenJPEG reports, on one line.
void KeepFirstError(const char* message, void* user) {
    auto& error = *static_cast<std::string*>(user);
    // Once a reason is held, later messages are dropped: they usually follow from the first.
    if (!error.empty() || !message) return;
    error = message;
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
    // Trailing line ends are gone by now, so only inner ones turn into spaces: "a\nb\n" ends as "a
    // b".
    std::replace(error.begin(), error.end(), '\n', ' ');
}

void Ignore(const char*, void*) {}

// The codec keeps the address of `error`, so the string has to stay in place while the codec can
// still report.
void ReportTo(opj_codec_t* codec, std::string& error) {
    opj_set_error_handler(codec, KeepFirstError, &error);
    opj_set_warning_handler(codec, Ignore, nullptr);
    opj_set_info_handler(codec, Ignore, nullptr);
}

// `step` is the fallback for a call that failed without sending a message.
std::string Failed(const std::string& error, const char* step) {
    return "OpenJPEG: " + (error.empty() ? std::string(step) : error);
}

// A JP2 file starts with its signature box; a bare code stream with SOC and SIZ.
bool IsJp2File(std::span<const uint8_t> bytes) {
    static constexpr uint8_t kSignature[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' '};
    // The length is checked first because std::equal reads as many bytes as the signature has,
    // whatever the input holds.
    return bytes.size() >= sizeof kSignature &&
           std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin());
}

int ResolutionsFor(const SampleLayout& layout) {
    // OpenJPEG's default of 6, fewer where the image is too small to halve so often.
    const int32_t shorter = std::min(layout.rows, layout.columns);
    // One resolution is the full image; each further one halves it. A shorter side of 10 gives 4
    // (10 >> 3 is 1, 10 >> 4 is 0), 31 gives 5, and 32 or more gives the full 6.
    int resolutions = 1;
    while (resolutions < 6 && (shorter >> resolutions) > 0) ++resolutions;
    return resolutions;
}

}  // namespace

// Returns an empty string on success, otherwise the reason. `out` must have room for rows x
// columns samples of the allocated size; it is written only after every check has passed, so a
// failed frame leaves it as it was.
std::string DecodeWithOpenJpeg(const SampleLayout& layout, std::span<const uint8_t> code,
                               std::span<uint8_t> out) {
    MemoryStream memory{code};
    Codec codec(opj_create_decompress(IsJp2File(code) ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    Stream stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    if (!codec || !stream) return "OpenJPEG: out of memory";
    // No free function is given, as `memory` lives on this stack. It is declared before the stream
    // and so outlives it.
    opj_stream_set_user_data(stream.get(), &memory, nullptr);
    opj_stream_set_user_data_length(stream.get(), code.size());
    opj_stream_set_read_function(stream.get(), ReadMemory);
    opj_stream_set_skip_function(stream.get(), SkipInput);
    opj_stream_set_seek_function(stream.get(), SeekInput);
    std::string error;
    ReportTo(codec.get(), error);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_image_t* read = nullptr;
    // In strict mode a truncated code stream is an error; without it OpenJPEG would hand back a
    // partly decoded image.
    if (!opj_setup_decoder(codec.get(), &parameters) || !opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE))
        return Failed(error, "the decoder could not be set up");
    const bool header = opj_read_header(stream.get(), codec.get(), &read);
    // Takes ownership before the result is looked at, so an image is freed on each return below.
    const Image image(read);
    if (!header || !image) return Failed(error, "no code stream header");
    // What the header claims is checked before anything is decoded: a claim
    // of a huge image must cost nothing.
    if (image->numcomps != 1)
        return std::to_string(image->numcomps) + " components in the code stream of a grey-scale image";
    const opj_image_comp_t& head = image->comps[0];
    if (head.dx != 1 || head.dy != 1) return "the code stream's samples are subsampled";
    // The size is the distance between the corners, as the image area may start off zero: x0 = 8
    // and x1 = 520 are 512 columns.
    if (image->x1 - image->x0 != static_cast<OPJ_UINT32>(layout.columns) ||
        image->y1 - image->y0 != static_cast<OPJ_UINT32>(layout.rows))
        return "the code stream holds an image of " + std::to_string(image->y1 - image->y0) + " x " +
               std::to_string(image->x1 - image->x0) + ", not " + std::to_string(layout.rows) + " x " +
               std::to_string(layout.columns);
    if (head.prec < 1 || head.prec > static_cast<OPJ_UINT32>(layout.bits_allocated))
        return "the code stream holds " + std::to_string(head.prec) + "-bit samples for " +
               std::to_string(layout.bits_allocated) + " bits allocated";
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
        return Failed(error, "the code stream could not be decoded");
    // Checked again after decoding because the loops below take their count from w and h and write
    // to `out` without a bounds check.
    const opj_image_comp_t& decoded = image->comps[0];
    if (!decoded.data || decoded.w != static_cast<OPJ_UINT32>(layout.columns) ||
        decoded.h != static_cast<OPJ_UINT32>(layout.rows))
        return "the code stream decoded to another size";
    // Each value's low bits as the sample; the sign, where the data set
    // says there is one, comes from Bits Stored afterwards.
    const size_t count = size_t{decoded.w} * decoded.h;
    if (layout.bits_allocated == 8) {
        for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(decoded.data[i]);
    } else {
        for (size_t i = 0; i < count; ++i) {
            // The cast keeps the low 16 bits, so -1 becomes 0xFFFF. The bytes then go out little
            // endian on any host: 0x0ABC as BC, 0A.
            const auto value = static_cast<uint16_t>(decoded.data[i]);
            out[2 * i] = static_cast<uint8_t>(value);
            out[2 * i + 1] = static_cast<uint8_t>(value >> 8);
        }
    }
    return {};
}

// Appends one frame's code stream to `stream_out` and keeps what the vector held before. `samples`
// must hold rows x columns samples of the allocated size, little endian; the result is empty on
// success, otherwise the reason.
std::string EncodeWithOpenJpeg(const SampleLayout& layout, std::span<const uint8_t> samples,
                               std::vector<uint8_t>& stream_out) {
    opj_image_cmptparm_t component{};
    component.dx = component.dy = 1;
    component.w = static_cast<OPJ_UINT32>(layout.columns);
    component.h = static_cast<OPJ_UINT32>(layout.rows);
    component.prec = static_cast<OPJ_UINT32>(layout.bits_stored);
    component.sgnd = static_cast<OPJ_UINT32>(layout.pixel_representation);
    const Image image(opj_image_create(1, &component, OPJ_CLRSPC_GRAY));
    if (!image) return "OpenJPEG: out of memory";
    // opj_image_create sizes the components only; the encoder takes the image area from these
    // corners, with x0 and y0 left at 0.
    image->x1 = component.w;
    image->y1 = component.h;
    const bool is_signed = layout.pixel_representation == 1;
    const size_t count = size_t{component.w} * component.h;
    OPJ_INT32* data = image->comps[0].data;
    // OpenJPEG wants each sample as a 32-bit integer, so signed ones are sign-extended: the 8-bit
    // 0xFF is -1 when signed and 255 when not.
    for (size_t i = 0; i < count; ++i) {
        if (layout.bits_allocated == 8) {
            data[i] = is_signed ? static_cast<int8_t>(samples[i]) : samples[i];
        } else {
            // Low byte first: 0x34, 0x12 give 0x1234.
            const auto raw = static_cast<uint16_t>(samples[2 * i] | samples[2 * i + 1] << 8);
            data[i] = is_signed ? static_cast<int16_t>(raw) : raw;
        }
    }

    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.irreversible = 0;  // the reversible 5-3 wavelet: lossless
    parameters.tcp_numlayers = 1;
    parameters.tcp_rates[0] = 0;  // no rate target: every bit kept
    parameters.cp_disto_alloc = 1;
    parameters.numresolution = ResolutionsFor(layout);
    // A colour transform needs three components; there is one here.
    parameters.tcp_mct = 0;

    Codec codec(opj_create_compress(OPJ_CODEC_J2K));
    Stream stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE));
    if (!codec || !stream) return "OpenJPEG: out of memory";
    // Positions count from the present end of the vector, so the encoder sees a stream that starts
    // at 0.
    MemoryStream memory{{}, &stream_out, 0, stream_out.size()};
    opj_stream_set_user_data(stream.get(), &memory, nullptr);
    opj_stream_set_write_function(stream.get(), WriteMemory);
    opj_stream_set_skip_function(stream.get(), SkipOutput);
    opj_stream_set_seek_function(stream.get(), SeekOutput);
    std::string error;
    ReportTo(codec.get(), error);
    if (!opj_setup_encoder(codec.get(), &parameters, image.get()))
        return Failed(error, "the encoder could not be set up");
    // The three calls must run in this order, and the first failure stops the chain.
    if (!opj_start_compress(codec.get(), image.get(), stream.get()) ||
        !opj_encode(codec.get(), stream.get()) || !opj_end_compress(codec.get(), stream.get()))
        return Failed(error, "the frame could not be encoded");
    return {};
}

}  // namespace qv::codec

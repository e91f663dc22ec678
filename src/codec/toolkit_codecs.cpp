/*
 * Routes each frame to the library that handles its compression and makes those routes the
 * program's frame codecs. JPEG 2000 goes to OpenJPEG; whatever else arrives goes to DCMTK, which
 * finds its codec in global registries. UseToolkitCodecs fills those registries before it installs
 * the two routing functions, so a frame cannot reach DCMTK through them unregistered.
 */
#include "codec/toolkit_codecs.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcrleerg.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/dcmjpls/djencode.h>
#include <dcmtk/oflog/oflog.h>

#include <mutex>

#include "codec/toolkit_frames.h"

namespace qv::codec {
namespace {

std::string DecodeWithToolkit(const TransferSyntax& syntax, const SampleLayout& layout,
                              std::span<const uint8_t> stream, std::span<uint8_t> out) {
    if (syntax.compression == Compression::kJpeg2000) return DecodeWithOpenJpeg(layout, stream, out);
    return DecodeWithDcmtk(syntax, layout, stream, out);
}

std::string EncodeWithToolkit(const TransferSyntax& syntax, const SampleLayout& layout,
                              std::span<const uint8_t> samples, std::vector<uint8_t>& stream) {
    if (syntax.compression == Compression::kJpeg2000) return EncodeWithOpenJpeg(layout, samples, stream);
    return EncodeWithDcmtk(syntax, layout, samples, stream);
}

}  // namespace

void UseToolkitCodecs() {
    static std::once_flag once;
    // Repeated calls skip the registration but still install the same pair of functions again.
    std::call_once(once, [] {
        OFLog::configure(OFLogger::OFF_LOG_LEVEL);
        DJDecoderRegistration::registerCodecs();
        DJLSDecoderRegistration::registerCodecs();
        DcmRLEDecoderRegistration::registerCodecs();
        // Lossless JPEG of the stored bits as they are (not of a rendered
        // image), no new UIDs, one fragment per frame.
        DJEncoderRegistration::registerCodecs(ECC_lossyYCbCr, EUC_never);
        // The zeros leave the JPEG-LS thresholds and reset value at their defaults; OFFalse
        // selects DCMTK's raw encoder instead of the cooked one.
        DJLSEncoderRegistration::registerCodecs(0, 0, 0, 0, OFFalse);
        DcmRLEEncoderRegistration::registerCodecs();
    });
    InstallFrameCodecs({DecodeWithToolkit, EncodeWithToolkit});
}

}  // namespace qv::codec

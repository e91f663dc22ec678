// JPEG, JPEG-LS and RLE frames through DCMTK: the frame is put into a data set
// of its own, with the attributes the codecs read, and DCMTK's registered codec
// decodes it straight into the caller's buffer (or encodes its samples).
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrlerp.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmjpeg/djrplol.h>
#include <dcmtk/dcmjpls/djrparam.h>

#include <algorithm>
#include <bit>
#include <memory>

#include "codec/toolkit_frames.h"

namespace qv::codec {
namespace {

static_assert(std::endian::native == std::endian::little,
              "DCMTK's 16-bit samples are taken as little endian");

std::string FirstLine(const OFCondition& status) {
    // What DCMTK's codecs say when they stop without a reason of their own.
    if (status == EC_CannotChangeRepresentation)
        return "the code stream does not decode (DCMTK names no reason)";
    std::string line = status.text() ? status.text() : "";
    if (const size_t end = line.find('\n'); end != std::string::npos) line.resize(end);
    return line.empty() ? "the codec failed" : line;
}

E_TransferSyntax DcmtkSyntax(const TransferSyntax& syntax) {
    return DcmXfer(std::string(syntax.uid).c_str()).getXfer();
}

// A data set with the image attributes the codecs read.
void PutImageAttributes(DcmDataset& dataset, const SampleLayout& layout) {
    dataset.putAndInsertUint16(DCM_Rows, static_cast<Uint16>(layout.rows));
    dataset.putAndInsertUint16(DCM_Columns, static_cast<Uint16>(layout.columns));
    dataset.putAndInsertUint16(DCM_SamplesPerPixel, static_cast<Uint16>(layout.samples_per_pixel));
    dataset.putAndInsertUint16(DCM_BitsAllocated, static_cast<Uint16>(layout.bits_allocated));
    dataset.putAndInsertUint16(DCM_BitsStored, static_cast<Uint16>(layout.bits_stored));
    dataset.putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(layout.bits_stored - 1));
    dataset.putAndInsertUint16(DCM_PixelRepresentation, static_cast<Uint16>(layout.pixel_representation));
    dataset.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
}

// The representation parameter of a lossless syntax this system writes.
std::unique_ptr<DcmRepresentationParameter> LosslessParameter(const TransferSyntax& syntax) {
    switch (syntax.compression) {
        case Compression::kJpeg:
            return std::make_unique<DJ_RPLossless>(1, 0);  // predictor 1, no point transform
        case Compression::kJpegLs:
            return std::make_unique<DJLSRepresentationParameter>(0, OFTrue);
        case Compression::kRle:
            return std::make_unique<DcmRLERepresentationParameter>();
        default:
            return nullptr;
    }
}

}  // namespace

std::string DecodeWithDcmtk(const TransferSyntax& syntax, const SampleLayout& layout,
                            std::span<const uint8_t> stream, std::span<uint8_t> out) {
    DcmDataset dataset;
    PutImageAttributes(dataset, layout);
    auto* sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
    sequence->insert(new DcmPixelItem(DCM_PixelItemTag));  // an empty offset table: one frame
    auto* item = new DcmPixelItem(DCM_PixelItemTag);
    sequence->insert(item);
    if (const OFCondition put = item->putUint8Array(stream.data(), static_cast<unsigned long>(stream.size()));
        put.bad()) {
        delete sequence;
        return FirstLine(put);
    }
    auto* pixel_data = new DcmPixelData(DCM_PixelData);
    pixel_data->putOriginalRepresentation(DcmtkSyntax(syntax), nullptr, sequence);
    dataset.insert(pixel_data);

    // DCMTK takes a buffer of even length; an odd frame (8-bit samples) goes
    // through one a byte longer.
    std::vector<uint8_t> even;
    std::span<uint8_t> target = out;
    if (out.size() % 2 != 0) {
        even.resize(out.size() + 1);
        target = even;
    }
    Uint32 start_fragment = 0;
    OFString colour_model;
    const OFCondition status =
        pixel_data->getUncompressedFrame(&dataset, 0, start_fragment, target.data(),
                                         static_cast<Uint32>(target.size()), colour_model, nullptr);
    if (status.bad()) return FirstLine(status);
    if (!even.empty()) std::copy_n(even.begin(), out.size(), out.begin());
    return {};
}

std::string EncodeWithDcmtk(const TransferSyntax& syntax, const SampleLayout& layout,
                            std::span<const uint8_t> samples, std::vector<uint8_t>& stream) {
    const std::unique_ptr<DcmRepresentationParameter> parameter = LosslessParameter(syntax);
    if (!parameter) return "no lossless encoder";
    DcmDataset dataset;
    PutImageAttributes(dataset, layout);
    // The codecs code Bits Stored bits: a signed sample's sign above them is
    // left out here and comes back when the frame is decoded.
    const int32_t mask = (1 << layout.bits_stored) - 1;
    auto* pixel_data = new DcmPixelData(DCM_PixelData);
    dataset.insert(pixel_data);
    OFCondition put;
    if (layout.bits_allocated == 8) {
        std::vector<Uint8> stored(samples.begin(), samples.end());
        for (Uint8& sample : stored) sample = static_cast<Uint8>(sample & mask);
        pixel_data->setVR(EVR_OB);
        put = pixel_data->putUint8Array(stored.data(), static_cast<unsigned long>(stored.size()));
    } else {
        std::vector<Uint16> stored(samples.size() / 2);
        for (size_t i = 0; i < stored.size(); ++i)
            stored[i] = static_cast<Uint16>((samples[2 * i] | samples[2 * i + 1] << 8) & mask);
        put = pixel_data->putUint16Array(stored.data(), static_cast<unsigned long>(stored.size()));
    }
    if (put.bad()) return FirstLine(put);

    const E_TransferSyntax target = DcmtkSyntax(syntax);
    if (const OFCondition status = dataset.chooseRepresentation(target, parameter.get()); status.bad())
        return FirstLine(status);
    DcmPixelSequence* sequence = nullptr;
    if (const OFCondition status =
            pixel_data->getEncapsulatedRepresentation(target, parameter.get(), sequence);
        status.bad() || !sequence)
        return status.bad() ? FirstLine(status) : "the codec gave no pixel data";
    // Item 0 is the offset table; the frame's fragments follow.
    for (unsigned long i = 1; i < sequence->card(); ++i) {
        DcmPixelItem* item = nullptr;
        Uint8* bytes = nullptr;
        if (sequence->getItem(item, i).bad() || item->getUint8Array(bytes).bad())
            return "the codec gave no fragment";
        if (bytes) stream.insert(stream.end(), bytes, bytes + item->getLength());
    }
    if (stream.empty()) return "the codec gave an empty frame";
    return {};
}

}  // namespace qv::codec

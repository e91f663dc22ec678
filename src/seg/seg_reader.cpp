/*
 * Turns a DICOM segmentation file into a Segmentation, or stops at the first fault that makes it
 * unusable. ReadSegmentation checks the class, the transfer syntax, the image size, the frame
 * count and the bit depth, then fills the object in a fixed order: segments, referenced series,
 * frames, pixels. The frames come after the segments because ReadFrame looks its segment number up
 * in the object so far. IsSegmentationFile answers the smaller question of the class alone and
 * parses no further than it must.
 */
#include "seg/seg_reader.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmiod/cielabutil.h>
#include <dcmtk/oflog/oflog.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include "seg/element_text.h"
#include "seg/segmentation_reading.h"

namespace qv::seg {
namespace {

// The toolkit's warnings about a file's small faults would come before the
// one line that says what is wrong with it; its parser keeps them to itself.
void QuietParser() {
    // A static initialiser runs once even when several threads arrive together; the level it sets
    // holds for the whole process, not just for this reader.
    static const bool quiet = [] {
        OFLog::getLogger("dcmtk.dcmdata").setLogLevel(OFLogger::FATAL_LOG_LEVEL);
        return true;
    }();
    (void)quiet;
}

[[noreturn]] void Refuse(const std::string& why) {
    throw std::runtime_error(why);
}

// The first item of a sequence in `item`, or null.
DcmItem* FirstItem(DcmItem* item, const DcmTagKey& sequence) {
    // A null `item` gives null, so lookups can be chained: ReadFrame passes on a derivation that
    // may be missing without testing it first.
    DcmItem* first = nullptr;
    if (!item || item->findAndGetSequenceItem(sequence, first, 0).bad()) return nullptr;
    return first;
}

// The macro `sequence` of one frame: its own, else the one all frames share.
DcmItem* FrameMacro(DcmItem* per_frame, DcmItem* shared, const DcmTagKey& sequence) {
    // The frame's own macro wins even if it is incomplete; its attributes are not merged with the
    // shared ones.
    if (DcmItem* own = FirstItem(per_frame, sequence)) return own;
    return FirstItem(shared, sequence);
}

// Segment Numbers need not be consecutive or in order, only from 1 up and unique, since frames
// refer to a segment by number and not by its place in the list.
std::vector<Segment> ReadSegments(DcmDataset& data) {
    DcmSequenceOfItems* sequence = nullptr;
    if (data.findAndGetSequence(DCM_SegmentSequence, sequence).bad() || !sequence || sequence->card() == 0)
        Refuse("it defines no segment (Segment Sequence)");
    std::vector<Segment> segments;
    std::set<uint16_t> numbers;
    for (unsigned long i = 0; i < sequence->card(); ++i) {
        DcmItem* item = sequence->getItem(i);
        Segment segment;
        if (item->findAndGetUint16(DCM_SegmentNumber, segment.number).bad() || segment.number == 0)
            Refuse("segment item " + std::to_string(i + 1) + " has no Segment Number from 1 on");
        if (!numbers.insert(segment.number).second)
            Refuse("it defines segment " + std::to_string(segment.number) + " twice");
        segment.label = ElementText(*item, DCM_SegmentLabel);
        std::array<Uint16, 3> lab{};
        bool has_lab = true;
        // A colour with two of its three components counts as not given, and the segment gets the
        // default for its number.
        for (unsigned long k = 0; k < 3; ++k)
            has_lab = has_lab && item->findAndGetUint16(DCM_RecommendedDisplayCIELabValue, lab[k], k).good();
        segment.colour_given = has_lab;
        segment.rgb = has_lab ? RgbOfDicomLab(lab[0], lab[1], lab[2]) : DefaultSegmentColour(segment.number);
        segments.push_back(std::move(segment));
    }
    return segments;
}

std::vector<std::string> ReadReferencedSeries(DcmDataset& data) {
    std::vector<std::string> series;
    DcmSequenceOfItems* sequence = nullptr;
    if (data.findAndGetSequence(DCM_ReferencedSeriesSequence, sequence).bad() || !sequence) return series;
    for (unsigned long i = 0; i < sequence->card(); ++i) {
        const std::string uid = ElementText(*sequence->getItem(i), DCM_SeriesInstanceUID);
        if (!uid.empty()) series.push_back(uid);
    }
    return series;
}

// `object` must already hold its segments. A frame without a known segment is refused, whereas a
// missing position or source image only leaves that field empty.
SegFrame ReadFrame(DcmItem* per_frame, DcmItem* shared, size_t index, const Segmentation& object) {
    SegFrame frame;
    const std::string name = "frame " + std::to_string(index + 1);
    DcmItem* identification = FrameMacro(per_frame, shared, DCM_SegmentIdentificationSequence);
    if (!identification || identification->findAndGetUint16(DCM_ReferencedSegmentNumber, frame.segment).bad())
        Refuse(name + " names no segment (Referenced Segment Number)");
    if (!object.FindSegment(frame.segment))
        Refuse(name + " names segment " + std::to_string(frame.segment) + ", which the file does not define");
    if (DcmItem* plane = FrameMacro(per_frame, shared, DCM_PlanePositionSequence)) {
        // The coordinates gather in a local array and are handed over only when three finite
        // numbers were found, so a frame never carries a half-read position.
        std::array<double, 3> position{};
        bool whole = true;
        for (unsigned long k = 0; k < 3; ++k)
            whole = whole && plane->findAndGetFloat64(DCM_ImagePositionPatient, position[k], k).good() &&
                    std::isfinite(position[k]);
        if (whole) frame.position = position;
    }
    DcmItem* derivation = FrameMacro(per_frame, shared, DCM_DerivationImageSequence);
    if (DcmItem* source = FirstItem(derivation, DCM_SourceImageSequence))
        frame.source_sop_instance_uid = ElementText(*source, DCM_ReferencedSOPInstanceUID);
    return frame;
}

void ReadFrames(DcmDataset& data, int32_t count, Segmentation& object) {
    DcmSequenceOfItems* per_frame = nullptr;
    if (data.findAndGetSequence(DCM_PerFrameFunctionalGroupsSequence, per_frame).bad() || !per_frame)
        Refuse("it has no Per-frame Functional Groups Sequence");
    // Item i describes frame i, so 120 frames with 119 items could not be paired. The count is at
    // least 1 by now, so the cast keeps its value.
    if (per_frame->card() != static_cast<unsigned long>(count))
        Refuse("it holds " + std::to_string(count) + " frames but " + std::to_string(per_frame->card()) +
               " per-frame functional groups");
    DcmItem* shared = FirstItem(&data, DCM_SharedFunctionalGroupsSequence);
    object.frames.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        object.frames.push_back(ReadFrame(per_frame->getItem(static_cast<unsigned long>(i)), shared,
                                          static_cast<size_t>(i), object));
}

void ReadPixels(DcmDataset& data, int32_t count, Segmentation& object) {
    // Rows and columns are at most 65535 and the count is below 2^31, so the product stays below
    // 2^63 and cannot overflow; 32-bit arithmetic could.
    const uint64_t samples = static_cast<uint64_t>(object.rows) * static_cast<uint64_t>(object.columns) *
                             static_cast<uint64_t>(count);
    // Binary frames run on without padding between them, so rounding up to bytes happens once,
    // over the whole: three frames of 3 x 3 are 27 bits and need (27 + 7) / 8 = 4 bytes.
    const uint64_t needed = object.fractional ? samples : (samples + 7) / 8;
    DcmElement* element = nullptr;
    Uint8* bytes = nullptr;
    if (data.findAndGetElement(DCM_PixelData, element).bad() || !element ||
        element->getUint8Array(bytes).bad() || !bytes)
        Refuse("it has no pixel data");
    const uint64_t held = element->getLength();
    if (held < needed)
        Refuse("its pixel data hold " + std::to_string(held) + " bytes, its " + std::to_string(count) +
               " frames of " + std::to_string(object.columns) + " x " + std::to_string(object.rows) +
               " need " + std::to_string(needed));
    // Copied, since `bytes` belongs to the dataset, which goes when ReadSegmentation returns.
    // Anything past the needed size is dropped, such as the byte that pads an odd length to the
    // even one DICOM asks for.
    object.pixels.assign(bytes, bytes + needed);
}

}  // namespace

bool IsSegmentationFile(const std::string& path) {
    // The class is named near the start (file meta, then SOP Class UID): a
    // file without the UID there is none, and the parser is spared.
    if (!MayBeSegmentationFile(path)) return false;
    QuietParser();
    DcmFileFormat file;
    // Everything after the SOP Class UID is left unread.
    if (file.loadFileUntilTag(path.c_str(), EXS_Unknown, EGL_noChange, 256, ERM_autoDetect,
                              DCM_SOPInstanceUID)
            .bad())
        return false;
    // The quick look at the start of the file can only rule it out; the parsed SOP Class UID
    // decides.
    return ElementText(*file.getDataset(), DCM_SOPClassUID) == kSegmentationStorage;
}

Segmentation ReadSegmentation(const std::string& path) {
    QuietParser();
    DcmFileFormat file;
    const OFCondition loaded = file.loadFile(path.c_str());
    if (loaded.bad()) Refuse(std::string("it cannot be read as DICOM (") + loaded.text() + ")");
    DcmDataset& data = *file.getDataset();
    const std::string sop_class = ElementText(data, DCM_SOPClassUID);
    if (sop_class != kSegmentationStorage)
        Refuse("not a segmentation (SOP Class UID " + (sop_class.empty() ? "(none)" : sop_class) + ")");
    const DcmXfer syntax(data.getOriginalXfer());
    if (syntax.isEncapsulated())
        Refuse(std::string("its pixel data are compressed (") + syntax.getXferName() +
               "), which is not read");

    Segmentation object;
    object.sop_instance_uid = ElementText(data, DCM_SOPInstanceUID);
    Uint16 rows = 0, columns = 0, bits = 0;
    if (data.findAndGetUint16(DCM_Rows, rows).bad() || data.findAndGetUint16(DCM_Columns, columns).bad() ||
        rows == 0 || columns == 0)
        Refuse("it has no Rows and Columns above 0");
    object.rows = rows;
    object.columns = columns;
    Sint32 count = 0;
    if (data.findAndGetSint32(DCM_NumberOfFrames, count).bad() || count < 1)
        Refuse("it has no Number of Frames from 1 on");
    // A missing attribute is refused along with odd depths and shows up in the message as 0.
    if (data.findAndGetUint16(DCM_BitsAllocated, bits).bad() || (bits != 1 && bits != 8))
        Refuse("its Bits Allocated is " + std::to_string(bits) + ", not 1 (binary) or 8 (fractional)");
    object.fractional = bits == 8;
    if (object.fractional) {
        // Zero would leave no value for a whole voxel, and more than 255 would not fit the 8-bit
        // pixels or the cast below.
        Uint16 max_fraction = 0;
        if (data.findAndGetUint16(DCM_MaximumFractionalValue, max_fraction).bad() || max_fraction == 0 ||
            max_fraction > 255)
            Refuse("its fractional frames have no Maximum Fractional Value from 1 to 255");
        object.max_fraction = static_cast<uint8_t>(max_fraction);
    }
    object.segments = ReadSegments(data);
    object.referenced_series = ReadReferencedSeries(data);
    ReadFrames(data, count, object);
    ReadPixels(data, count, object);
    return object;
}

void UseToolkitReader() {
    InstallSegmentationReader(IsSegmentationFile, ReadSegmentation);
}

std::array<uint8_t, 3> RgbOfDicomLab(uint16_t l, uint16_t a, uint16_t b) {
    double rgb[3] = {};
    IODCIELabUtil::dicomLab2RGB(rgb[0], rgb[1], rgb[2], l, a, b);
    std::array<uint8_t, 3> out{};
    for (int k = 0; k < 3; ++k) {
        // NaN is replaced before the clamp, which would let it through to a rounding with no
        // defined result. Colours outside the sRGB range end at its edge; a component of 0.5
        // becomes 127.5 and rounds to 128.
        const double unit = std::clamp(std::isfinite(rgb[k]) ? rgb[k] : 0.0, 0.0, 1.0);
        out[static_cast<size_t>(k)] = static_cast<uint8_t>(std::lround(unit * 255.0));
    }
    return out;
}

}  // namespace qv::seg

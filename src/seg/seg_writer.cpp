/*
 * Builds a binary DICOM segmentation from packed label frames and the headers of the images they
 * lie on, then puts it into a folder under its final name in one step. WriteSegmentation has
 * BuildObject lay out the metadata with blank frames, writes that to a dataset, and lets
 * ReplacePixelData put the real bits in. Both walk the object's frames in the same order, which is
 * what ties a frame's description to its bits. The file is written under a temporary name and
 * renamed last, so a failure before that leaves the final name untouched.
 */
#include "seg/seg_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmfg/fgderimg.h"
#include "dcmtk/dcmfg/fgfracon.h"
#include "dcmtk/dcmfg/fgpixmsr.h"
#include "dcmtk/dcmfg/fgplanor.h"
#include "dcmtk/dcmfg/fgplanpo.h"
#include "dcmtk/dcmiod/cielabutil.h"
#include "dcmtk/dcmiod/iodreferences.h"
#include "dcmtk/dcmseg/segdoc.h"
#include "dcmtk/dcmseg/segment.h"
#include "dcmtk/oflog/oflog.h"
#include "output/output_folder.h"
#include "output/output_names.h"
#include "output/pending_output.h"
#include "seg/decimal_string.h"
#include "seg/element_text.h"
#include "seg/seg_frames.h"

namespace qv::seg {

namespace {

namespace out = convert::output_detail;

[[noreturn]] void Fail(const std::string& message) {
    throw std::runtime_error(message);
}

// Turns a bad toolkit status into an exception, so the code after a call can count on its success;
// `what` names the step in the message.
void Check(const OFCondition& condition, const std::string& what) {
    if (condition.bad()) Fail("cannot make the segmentation (" + what + ": " + condition.text() + ")");
}

// What the object takes from one source image: read up to its pixels.
struct SourceImage {
    // The texts are copies, but the file is kept as well, because BuildObject imports patient and
    // study from the dataset of the first slice.
    std::string sop_class, sop_instance, patient_id, study_uid, series_uid;
    std::array<std::string, 3> position;
    std::array<std::string, 6> orientation;
    std::string pixel_spacing, slice_thickness;
    // True only when every component is there: three for the position, six for the orientation.
    bool has_position = false, has_orientation = false;
    std::unique_ptr<DcmFileFormat> file;
};

SourceImage ReadSource(const std::string& path) {
    SourceImage image;
    image.file = std::make_unique<DcmFileFormat>();
    if (image.file
            ->loadFileUntilTag(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect,
                               DCM_PixelData)
            .bad())
        Fail(path + ": cannot be read as DICOM");
    DcmDataset& data = *image.file->getDataset();
    image.sop_class = ElementText(data, DCM_SOPClassUID);
    image.sop_instance = ElementText(data, DCM_SOPInstanceUID);
    image.patient_id = ElementText(data, DCM_PatientID);
    image.study_uid = ElementText(data, DCM_StudyInstanceUID);
    image.series_uid = ElementText(data, DCM_SeriesInstanceUID);
    // The references and the frames' source images name an image by these two UIDs, so one without
    // them cannot be used at all.
    if (image.sop_class.empty() || image.sop_instance.empty())
        Fail(path + ": has no SOP Class or SOP Instance UID to reference");
    // Decimal texts longer than a Decimal String holds (as some converters
    // write them) go into the object to the precision that fits.
    auto decimal = [&](std::string text, const char* name) {
        // Empty stays empty, so a missing value can be told from a malformed one, which throws. A
        // text such as -123.45678901234567 has 19 characters, over the 16 a Decimal String may
        // have, and needs shortening.
        if (text.empty()) return text;
        const std::optional<std::string> value = DecimalStrings(text);
        if (!value) Fail(path + ": its " + name + " '" + text + "' is not a decimal number");
        return *value;
    };
    // A missing coordinate only clears the flag, since images that are merely referenced need no
    // position; BuildObject insists on it for the slices.
    image.has_position = true;
    for (long i = 0; i < 3; ++i) {
        image.position[i] =
            decimal(ElementText(data, DCM_ImagePositionPatient, i), "Image Position (Patient)");
        image.has_position = image.has_position && !image.position[i].empty();
    }
    image.has_orientation = true;
    for (long i = 0; i < 6; ++i) {
        image.orientation[i] =
            decimal(ElementText(data, DCM_ImageOrientationPatient, i), "Image Orientation (Patient)");
        image.has_orientation = image.has_orientation && !image.orientation[i].empty();
    }
    OFString spacing;
    // Read as one text with both spacings joined by a backslash, the form in which BuildObject
    // hands it on. A missing spacing leaves the text empty.
    if (data.findAndGetOFStringArray(DCM_PixelSpacing, spacing).good())
        image.pixel_spacing = decimal(spacing.c_str(), "Pixel Spacing");
    image.slice_thickness = decimal(ElementText(data, DCM_SliceThickness), "Slice Thickness");
    return image;
}

// Text without a number gives 0 and no error, so callers must know that the value is there;
// BuildObject checks both flags before it calls PositionIndexes.
double Number(const std::string& text) {
    return std::strtod(text.c_str(), nullptr);
}

// Each slice's place along the normal of the shared orientation, counted
// from 1: the frames' position index.
std::vector<uint32_t> PositionIndexes(const std::vector<const SourceImage*>& slices) {
    // Needs at least one slice, which WriteSegmentation ensures. The first slice's orientation
    // stands for the others.
    const SourceImage& first = *slices.front();
    std::array<double, 6> o{};
    for (size_t i = 0; i < 6; ++i) o[i] = Number(first.orientation[i]);
    // The cross product of the row and column directions: (1,0,0) and (0,1,0) give (0,0,1), so
    // plain axial slices are ordered by z.
    const std::array<double, 3> normal{o[1] * o[5] - o[2] * o[4], o[2] * o[3] - o[0] * o[5],
                                       o[0] * o[4] - o[1] * o[3]};
    std::vector<double> along(slices.size());
    for (size_t s = 0; s < slices.size(); ++s)
        for (size_t i = 0; i < 3; ++i) along[s] += normal[i] * Number(slices[s]->position[i]);
    std::vector<size_t> order(slices.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // Slices at the same place keep their given order, so the result is the same from run to run;
    // they still get different indexes.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return along[a] < along[b]; });
    std::vector<uint32_t> index(slices.size());
    // Turns the sorted order back into a rank per slice: z of 30, 10, 20 sorts as slices 1, 2, 0
    // and gives the indexes 3, 1, 2.
    for (size_t rank = 0; rank < order.size(); ++rank) index[order[rank]] = static_cast<uint32_t>(rank + 1);
    return index;
}

DcmSegTypes::E_SegmentAlgoType AlgorithmOf(AlgorithmType type) {
    switch (type) {
        case AlgorithmType::kAutomatic:
            return DcmSegTypes::SAT_AUTOMATIC;
        case AlgorithmType::kSemiautomatic:
            return DcmSegTypes::SAT_SEMIAUTOMATIC;
        case AlgorithmType::kManual:
            break;
    }
    return DcmSegTypes::SAT_MANUAL;
}

// Builds one segment with its codes, algorithm and colour, and hands it to the object, which
// assigns the number itself.
void AddSegment(DcmSegmentation& segmentation, const SegmentLabel& label, uint16_t expected_number) {
    DcmSegment* segment = nullptr;
    const CodeSequenceMacro category(label.category.value.c_str(), label.category.scheme.c_str(),
                                     label.category.meaning.c_str());
    const CodeSequenceMacro type(label.type.value.c_str(), label.type.scheme.c_str(),
                                 label.type.meaning.c_str());
    Check(DcmSegment::create(segment, label.name.c_str(), category, type, AlgorithmOf(label.algorithm),
                             label.algorithm_name.c_str()),
          "segment " + label.name);
    // Holds the segment while it is still ours, so that a failure in the colour or in addSegment
    // frees it.
    std::unique_ptr<DcmSegment> owned(segment);
    double l = 0, a = 0, b = 0;
    IODCIELabUtil::rgb2DicomLab(l, a, b, label.rgb[0] / 255.0, label.rgb[1] / 255.0, label.rgb[2] / 255.0);
    // The conversion takes colours as 0..1 and gives doubles; rounding and clamping bring them
    // into the 16 bits the attribute stores.
    const auto lab = [](double v) { return static_cast<Uint16>(std::clamp(std::lround(v), 0L, 65535L)); };
    Check(segment->setRecommendedDisplayCIELabValue(lab(l), lab(a), lab(b)), "colour of " + label.name);
    Uint16 number = 0;
    Check(segmentation.addSegment(segment, number), "segment " + label.name);
    // Only after addSegment succeeded does the segment belong to the object; releasing earlier
    // would leak it on failure, and not releasing would free it twice.
    owned.release();
    // The frames already carry their segment numbers, so a different numbering by the toolkit
    // would attach them to the wrong segments.
    if (number != expected_number) Fail("cannot make the segmentation (segment numbers out of order)");
}

// The source images, each read once: the slices' and the rest of the series'.
class Sources {
public:
    // The reference stays good while the Sources lives, because a std::map does not move its
    // entries when others are added; BuildObject keeps such pointers across later reads. If
    // ReadSource throws, nothing is stored.
    const SourceImage& Of(const std::string& path) {
        auto it = images_.find(path);
        if (it == images_.end()) it = images_.emplace(path, ReadSource(path)).first;
        return it->second;
    }

private:
    std::map<std::string, SourceImage> images_;
};

void BuildObject(DcmSegmentation& segmentation, const SegObject& object, Sources& sources) {
    // One pointer per slice file in the same order, so a frame's `slice` indexes this list and
    // position_index alike.
    std::vector<const SourceImage*> slices;
    for (const std::string& path : object.slice_files) {
        const SourceImage& image = sources.Of(path);
        if (!image.has_position) Fail(path + ": has no Image Position (Patient), which each frame needs");
        if (!image.has_orientation)
            Fail(path + ": has no Image Orientation (Patient), which the frames need");
        slices.push_back(&image);
    }
    const SourceImage& first = *slices.front();
    Check(segmentation.importFromSourceImage(*first.file->getDataset()), "patient and study of the series");

    // Set after the import, so that the object's own series and instance identifiers stand
    // whatever the source image brought along.
    IODGeneralSeriesModule& series = segmentation.getSeries();
    Check(series.setSeriesInstanceUID(object.series_uid.c_str()), "Series Instance UID");
    Check(series.setSeriesNumber(std::to_string(object.series_number).c_str()), "Series Number");
    Check(series.setSeriesDescription(object.series_description.c_str()), "Series Description");
    Check(segmentation.getSOPCommon().setSOPInstanceUID(object.sop_uid.c_str()), "SOP Instance UID");

    // Added in list order, so that the first label becomes segment 1, the second segment 2 and so
    // on.
    for (size_t s = 0; s < object.segments.size(); ++s)
        AddSegment(segmentation, object.segments[s], static_cast<uint16_t>(s + 1));

    // Orientation and pixel measures are stored once for all frames, taken from the first slice;
    // only position, content and derivation are given per frame.
    FGPlaneOrientationPatient* orientation = FGPlaneOrientationPatient::createMinimal(
        first.orientation[0].c_str(), first.orientation[1].c_str(), first.orientation[2].c_str(),
        first.orientation[3].c_str(), first.orientation[4].c_str(), first.orientation[5].c_str());
    if (!orientation) Fail("cannot make the segmentation (orientation " + first.orientation[0] + "...)");
    std::unique_ptr<FGPlaneOrientationPatient> owned_orientation(orientation);
    Check(segmentation.addForAllFrames(*orientation), "orientation");
    FGPixelMeasures measures;
    // Spacing and thickness are optional in the source and are left unset when it has none, rather
    // than made up.
    if (!first.pixel_spacing.empty())
        Check(measures.setPixelSpacing(first.pixel_spacing.c_str()), "Pixel Spacing");
    if (!first.slice_thickness.empty())
        Check(measures.setSliceThickness(first.slice_thickness.c_str()), "Slice Thickness");
    Check(segmentation.addForAllFrames(measures), "pixel measures");

    // The order of these two calls fixes the meaning of the index values set per frame below: the
    // first is the segment, the second the position.
    IODMultiframeDimensionModule& dimensions = segmentation.getDimensions();
    Check(dimensions.addDimensionIndex(DCM_ReferencedSegmentNumber, object.dimension_uid.c_str(),
                                       DCM_SegmentIdentificationSequence, "ReferencedSegmentNumber"),
          "segment dimension");
    Check(dimensions.addDimensionIndex(DCM_ImagePositionPatient, object.dimension_uid.c_str(),
                                       DCM_PlanePositionSequence, "ImagePositionPatient"),
          "position dimension");

    // Every image of the series, referenced whole.
    IODReferences references;
    for (const std::string& path : object.series_files) {
        const SourceImage& image = sources.Of(path);
        // The list takes over the new reference and frees it. Images that are also slices come
        // from the cache and are not read again.
        references.add(new IODImageReference(image.patient_id.c_str(), image.study_uid.c_str(),
                                             image.series_uid.c_str(), image.sop_instance.c_str(),
                                             image.sop_class.c_str()));
    }
    // The study UID lets the toolkit tell references within the object's own study from those to
    // other studies.
    segmentation.getCommonInstanceReference().addReferences(references, first.study_uid.c_str());

    const std::vector<uint32_t> position_index = PositionIndexes(slices);
    const size_t pixels = static_cast<size_t>(object.rows) * static_cast<size_t>(object.columns);
    // The library is handed blank frames: it lays out the functional groups,
    // but the Pixel Data it would pack is replaced whole (ReplacePixelData).
    std::vector<Uint8> blank(pixels, 0);
    for (const PackedFrame& f : object.frames) {
        const SourceImage& image = *slices[f.slice];
        std::unique_ptr<FGPlanePosPatient> position(FGPlanePosPatient::createMinimal(
            image.position[0].c_str(), image.position[1].c_str(), image.position[2].c_str()));
        if (!position) Fail("cannot make the segmentation (position " + image.position[0] + "...)");
        FGFrameContent content;
        // Value 0 belongs to the segment dimension and value 1 to the position: segment 2 on the
        // slice with position index 3 gets the values 2 and 3.
        Check(content.setDimensionIndexValues(f.segment, 0), "dimension values");
        Check(content.setDimensionIndexValues(position_index[f.slice], 1), "dimension values");
        // Names the image the frame lies on; ReadFrame reads this UID back as the frame's source
        // image, the first thing a frame is matched to a slice by.
        ImageSOPInstanceReferenceMacro source;
        Check(source.setReferencedSOPClassUID(image.sop_class.c_str()), "source SOP Class UID");
        Check(source.setReferencedSOPInstanceUID(image.sop_instance.c_str()), "source SOP Instance UID");
        std::unique_ptr<FGDerivationImage> derivation(DcmSegmentation::createDerivationImageFG(
            OFVector<ImageSOPInstanceReferenceMacro>(1, source), "Segmentation of a label map"));
        if (!derivation) Fail("cannot make the segmentation (derivation of " + image.sop_instance + ")");
        // The list only lends the groups to addFrame, which copies them; the originals are freed
        // at the end of this pass.
        OFVector<FGBase*> per_frame;
        per_frame.push_back(position.get());
        per_frame.push_back(&content);
        per_frame.push_back(derivation.get());
        Check(segmentation.addFrame(blank.data(), f.segment, per_frame), "frame");
    }
}

// The frames' bits as Pixel Data: packed here, frames back to back, since
// the library's packing is wrong for frames whose pixel count is not a
// multiple of 8.
void ReplacePixelData(DcmDataset& data, const SegObject& object) {
    data.findAndDeleteElement(DCM_PixelData);
    FrameBits bits(static_cast<size_t>(object.rows) * static_cast<size_t>(object.columns));
    // Same order as in BuildObject. With 3 x 3 images the second frame starts at bit 9, inside the
    // second byte, not at a fresh one.
    for (const PackedFrame& f : object.frames) bits.AppendPacked(f.bits);
    const std::vector<uint8_t> bytes = bits.TakeBytes();
    Check(data.putAndInsertUint8Array(DCM_PixelData, bytes.data(), static_cast<unsigned long>(bytes.size())),
          "Pixel Data");
}

// The folder, opened: a made one through the output's own opening (created
// when missing, never through a link); a given one as it is. A folder made
// by this run goes again unless the object got into it.
struct OpenFolder {
    // Borrowed from `made` when that holds a folder, otherwise owned here; the destructor closes
    // it by one way only, never by both.
    int fd = -1;
    out::OpenedFolder made;
    bool kept = false;
    ~OpenFolder() {
        if (made.fd >= 0) {
            if (made.made) made.made->active = 0;
            // Comes before Close, as it still needs the parent's descriptor. AT_REMOVEDIR removes
            // only an empty directory, so the temporary file must be gone by then.
            if (!kept && made.created) ::unlinkat(made.parent_fd, made.leaf.c_str(), AT_REMOVEDIR);
            made.Close();
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Fills the caller's OpenFolder instead of returning one, so the descriptor has a single owner
// whose destructor runs whatever fails later.
void OpenPlace(const SegPlace& place, OpenFolder& folder) {
    if (place.made_folder) {
        folder.made = out::OpenOutputFolder(place.folder, true);
        folder.fd = folder.made.fd;
        return;
    }
    // O_DIRECTORY makes the open fail on anything but a directory, and O_CLOEXEC keeps the
    // descriptor out of programs started later.
    folder.fd = ::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder.fd < 0) Fail("cannot open the folder " + place.folder + ": " + std::strerror(errno));
}

}  // namespace

void WriteSegmentation(const SegObject& object, const SegPlace& place) {
    // The code below relies on this: BuildObject and PositionIndexes take the first slice without
    // asking whether there is one.
    if (object.slice_files.empty() || object.frames.empty() || object.segments.empty())
        Fail("nothing to write: the label map has no label on the series");
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    Sources sources;
    DcmSegmentation* made = nullptr;
    const IODGeneralEquipmentModule::EquipmentInfo equipment("Quorvane", "quorvane seg", "0", "0.1");
    const ContentIdentificationMacro content("1", "SEGMENTATION", "Label map", "");
    Check(DcmSegmentation::createBinarySegmentation(made, static_cast<Uint16>(object.rows),
                                                    static_cast<Uint16>(object.columns), equipment, content),
          "new object");
    std::unique_ptr<DcmSegmentation> segmentation(made);
    BuildObject(*segmentation, object, sources);
    DcmFileFormat file;
    Check(segmentation->writeDataset(*file.getDataset()), "write");
    // The dataset stands on its own from here, so the object can go before the real pixel data
    // take up memory.
    segmentation.reset();
    ReplacePixelData(*file.getDataset(), object);

    // Opened only once the object is complete, so an unreadable source image does not lead to a
    // new folder. Declared before the temporary file exists, it is cleaned up after that file is
    // removed.
    OpenFolder folder;
    OpenPlace(place, folder);
    const std::string temporary = out::TemporaryName();
    // O_EXCL makes a name already taken an error instead of overwriting what is there.
    const int fd =
        ::openat(folder.fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) Fail("cannot write in " + place.folder + ": " + std::strerror(errno));
    // Both the failure paths and the success path below set `active` back to 0, after the
    // temporary name is gone.
    out::PendingNode* pending = out::AddPending(folder.fd, temporary, 0);
    // For failures while `fd` is still open. The file is removed before the exception leaves,
    // since the folder's destructor could not remove a folder with something in it.
    const auto give_up = [&](const std::string& message) {
        ::close(fd);
        ::unlinkat(folder.fd, temporary.c_str(), 0);
        pending->active = 0;
        Fail(message);
    };
    // The library writes by name: the file's own descriptor, so that no
    // link in the path can lead the bytes elsewhere.
    const std::string through = "/proc/self/fd/" + std::to_string(fd);
    // Explicit little endian leaves the pixel data uncompressed, which ReadSegmentation requires.
    const OFCondition saved = file.saveFile(through.c_str(), EXS_LittleEndianExplicit);
    if (saved.bad()) give_up("cannot write " + place.folder + "/" + place.name + ": " + saved.text());
    // No flush of the data, as a conversion's files have none: the rename
    // puts a whole file in place or none.
    if (::close(fd) != 0) {
        // Saved first, because unlinkat may overwrite errno. give_up is not used here, as it would
        // close the descriptor a second time.
        const int error = errno;
        ::unlinkat(folder.fd, temporary.c_str(), 0);
        pending->active = 0;
        Fail("cannot write " + place.folder + "/" + place.name + ": " + std::strerror(error));
    }
    // Both names are in the same open folder, so the rename stays within it and replaces a file of
    // that name in one step.
    if (::renameat(folder.fd, temporary.c_str(), folder.fd, place.name.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(folder.fd, temporary.c_str(), 0);
        pending->active = 0;
        Fail("cannot write " + place.folder + "/" + place.name + ": " + std::strerror(error));
    }
    pending->active = 0;
    // Set last: had it been set before the rename, a failure there would leave behind an empty
    // folder made by this run.
    folder.kept = true;
}

}  // namespace qv::seg

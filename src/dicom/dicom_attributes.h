// The attribute table the header scanner works from: the fixed list of tags it
// takes, and for each the action that fills fields of TDicom.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "dicom/dicom.h"

namespace qv::dicom {

enum class Attr : uint8_t {
    None,
    ImageType,
    SOPInstanceUID,
    StudyDate,
    ContentTime,
    Modality,
    Manufacturer,
    InstitutionName,
    StationName,
    StudyDescription,
    SeriesDescription,
    ManufacturerModelName,
    RelatedSeriesSequence,
    PatientName,
    PatientID,
    PatientBirthDate,
    PatientSex,
    PatientAge,
    ScanningSequence,
    SequenceVariant,
    ScanOptions,
    SliceThickness,
    KVP,
    RepetitionTime,
    EchoTime,
    InversionTime,
    NumberOfAverages,
    MagneticFieldStrength,
    SpacingBetweenSlices,
    EchoTrainLength,
    PercentPhaseFieldOfView,
    PixelBandwidth,
    ProtocolName,
    ReconstructionDiameter,
    XRayTubeCurrent,
    ReceiveCoilName,
    AcquisitionMatrix,
    FlipAngle,
    Private00191024,
    StudyInstanceUID,
    SeriesInstanceUID,
    SeriesNumber,
    AcquisitionNumber,
    InstanceNumber,
    ImagePositionPatient,
    ImageOrientationPatient,
    SliceLocation,
    ImageComments,
    PhotometricInterpretation,
    PlanarConfiguration,
    NumberOfFrames,
    Rows,
    Columns,
    PixelSpacing,
    BitsAllocated,
    BitsStored,
    HighBit,
    PixelRepresentation,
    SmallestImagePixelValue,
    LargestImagePixelValue,
    WindowCenter,
    WindowWidth,
    RescaleIntercept,
    RescaleSlope,
    Private00431096,
    Private00431097,
    Private70051011,
    Private700D1000,
    Private71090010,
    Private71091021,
    Private71091023,
    PixelDataGroupLength,
    PixelData,
    Count
};

constexpr uint32_t kPixelDataTag = 0x7FE00010;

// The listed tags in ascending order, each with its action.
struct ListedTag {
    uint32_t tag;
    Attr attr;
};
inline constexpr ListedTag kListedTags[] = {
    {0x00080008, Attr::ImageType},
    {0x00080018, Attr::SOPInstanceUID},
    {0x00080020, Attr::StudyDate},
    {0x00080033, Attr::ContentTime},
    {0x00080060, Attr::Modality},
    {0x00080070, Attr::Manufacturer},
    {0x00080080, Attr::InstitutionName},
    {0x00081010, Attr::StationName},
    {0x00081030, Attr::StudyDescription},
    {0x0008103E, Attr::SeriesDescription},
    {0x00081090, Attr::ManufacturerModelName},
    {0x00081250, Attr::RelatedSeriesSequence},
    {0x00100010, Attr::PatientName},
    {0x00100020, Attr::PatientID},
    {0x00100030, Attr::PatientBirthDate},
    {0x00100040, Attr::PatientSex},
    {0x00101010, Attr::PatientAge},
    {0x00180020, Attr::ScanningSequence},
    {0x00180021, Attr::SequenceVariant},
    {0x00180022, Attr::ScanOptions},
    {0x00180050, Attr::SliceThickness},
    {0x00180060, Attr::KVP},
    {0x00180080, Attr::RepetitionTime},
    {0x00180081, Attr::EchoTime},
    {0x00180082, Attr::InversionTime},
    {0x00180083, Attr::NumberOfAverages},
    {0x00180087, Attr::MagneticFieldStrength},
    {0x00180088, Attr::SpacingBetweenSlices},
    {0x00180091, Attr::EchoTrainLength},
    {0x00180094, Attr::PercentPhaseFieldOfView},
    {0x00180095, Attr::PixelBandwidth},
    {0x00181030, Attr::ProtocolName},
    {0x00181100, Attr::ReconstructionDiameter},
    {0x00181151, Attr::XRayTubeCurrent},
    {0x00181250, Attr::ReceiveCoilName},
    {0x00181310, Attr::AcquisitionMatrix},
    {0x00181314, Attr::FlipAngle},
    {0x00191024, Attr::Private00191024},
    {0x0020000D, Attr::StudyInstanceUID},
    {0x0020000E, Attr::SeriesInstanceUID},
    {0x00200011, Attr::SeriesNumber},
    {0x00200012, Attr::AcquisitionNumber},
    {0x00200013, Attr::InstanceNumber},
    {0x00200032, Attr::ImagePositionPatient},
    {0x00200037, Attr::ImageOrientationPatient},
    {0x00201041, Attr::SliceLocation},
    {0x00204000, Attr::ImageComments},
    {0x00280004, Attr::PhotometricInterpretation},
    {0x00280006, Attr::PlanarConfiguration},
    {0x00280008, Attr::NumberOfFrames},
    {0x00280010, Attr::Rows},
    {0x00280011, Attr::Columns},
    {0x00280030, Attr::PixelSpacing},
    {0x00280100, Attr::BitsAllocated},
    {0x00280101, Attr::BitsStored},
    {0x00280102, Attr::HighBit},
    {0x00280103, Attr::PixelRepresentation},
    {0x00280106, Attr::SmallestImagePixelValue},
    {0x00280107, Attr::LargestImagePixelValue},
    {0x00281050, Attr::WindowCenter},
    {0x00281051, Attr::WindowWidth},
    {0x00281052, Attr::RescaleIntercept},
    {0x00281053, Attr::RescaleSlope},
    {0x00431096, Attr::Private00431096},
    {0x00431097, Attr::Private00431097},
    {0x70051011, Attr::Private70051011},
    {0x700D1000, Attr::Private700D1000},
    {0x71090010, Attr::Private71090010},
    {0x71091021, Attr::Private71091021},
    {0x71091023, Attr::Private71091023},
    {0x7FE00000, Attr::PixelDataGroupLength},
    {0x7FE00010, Attr::PixelData},
};
static_assert(std::is_sorted(std::begin(kListedTags), std::end(kListedTags),
                             [](const ListedTag& a, const ListedTag& b) { return a.tag < b.tag; }));

// The low bytes of the listed groups: one table load turns away nearly every
// byte position before the search.
inline constexpr std::array<bool, 256> kListedGroupLowByte = [] {
    std::array<bool, 256> table{};
    for (const ListedTag& listed : kListedTags) table[(listed.tag >> 16) & 0xFF] = true;
    return table;
}();

// One lookup per byte position: a sorted search over the constant tags.
inline Attr LookupTag(uint32_t tag) {
    if (!kListedGroupLowByte[(tag >> 16) & 0xFF]) return Attr::None;
    const ListedTag* found =
        std::lower_bound(std::begin(kListedTags), std::end(kListedTags), tag,
                         [](const ListedTag& listed, uint32_t t) { return listed.tag < t; });
    return found != std::end(kListedTags) && found->tag == tag ? found->attr : Attr::None;
}

// Elements that act at most once per scan.
enum class Once : uint8_t {
    RepetitionTime,
    EchoTime,
    InversionTime,
    NumberOfAverages,
    MagneticFieldStrength,
    EchoTrainLength,
    PercentPhaseFieldOfView,
    PixelBandwidth,
    ReconstructionDiameter,
    FlipAngle,
    SeriesNumber,
    AcquisitionNumber,
    InstanceNumber,
    SmallestImagePixelValue,
    LargestImagePixelValue,
    WindowCenter,
    WindowWidth,
    RescaleIntercept,
    RescaleSlope,
    Private700D1000,
    // The image description of the data set itself comes before any icon
    // image nested in a later sequence: the first occurrence holds.
    PixelRepresentation,
    BitsStored,
    HighBit,
    Rows,
    Columns,
    BitsAllocated,
    PlanarConfiguration,
    Count
};

using OnceFlags = std::array<bool, static_cast<size_t>(Once::Count)>;

// One accepted element as the scanner hands it to its action.
struct Element {
    int64_t position;       // offset of the tag
    int64_t value_offset;   // offset of the value's first byte
    int64_t length;         // value length from the header; the Pixel Data action may change it
    std::string_view text;  // value up to its first zero byte, less at most two trailing blanks
    const uint8_t* copy;    // the value bytes, with at least 8 readable bytes, 0 past the value
};

// Runs the action of attr; returns false when the element is not taken after
// all. long_length: the 4 bytes 8 after the tag (0 past the end of the data),
// where explicit VR Pixel Data always keeps its length.
bool ApplyAttribute(TDicom& record, Attr attr, Element& element, OnceFlags& once,
                    const std::array<uint8_t, 4>& long_length);

}  // namespace qv::dicom

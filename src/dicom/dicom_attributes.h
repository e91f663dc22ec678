// The attribute table the header scanner works from: the fixed list of tags it
// takes, and for each the action that fills fields of TDicom.
#pragma once

#include <array>
#include <cstdint>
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

// One lookup per byte position: a switch over constant tags, which the
// compiler turns into a decision tree.
inline Attr LookupTag(uint32_t tag) {
    switch (tag) {
        case 0x00080008:
            return Attr::ImageType;
        case 0x00080018:
            return Attr::SOPInstanceUID;
        case 0x00080020:
            return Attr::StudyDate;
        case 0x00080033:
            return Attr::ContentTime;
        case 0x00080060:
            return Attr::Modality;
        case 0x00080070:
            return Attr::Manufacturer;
        case 0x00080080:
            return Attr::InstitutionName;
        case 0x00081010:
            return Attr::StationName;
        case 0x00081030:
            return Attr::StudyDescription;
        case 0x0008103E:
            return Attr::SeriesDescription;
        case 0x00081090:
            return Attr::ManufacturerModelName;
        case 0x00081250:
            return Attr::RelatedSeriesSequence;
        case 0x00100010:
            return Attr::PatientName;
        case 0x00100020:
            return Attr::PatientID;
        case 0x00100030:
            return Attr::PatientBirthDate;
        case 0x00100040:
            return Attr::PatientSex;
        case 0x00101010:
            return Attr::PatientAge;
        case 0x00180020:
            return Attr::ScanningSequence;
        case 0x00180021:
            return Attr::SequenceVariant;
        case 0x00180022:
            return Attr::ScanOptions;
        case 0x00180050:
            return Attr::SliceThickness;
        case 0x00180060:
            return Attr::KVP;
        case 0x00180080:
            return Attr::RepetitionTime;
        case 0x00180081:
            return Attr::EchoTime;
        case 0x00180082:
            return Attr::InversionTime;
        case 0x00180083:
            return Attr::NumberOfAverages;
        case 0x00180087:
            return Attr::MagneticFieldStrength;
        case 0x00180088:
            return Attr::SpacingBetweenSlices;
        case 0x00180091:
            return Attr::EchoTrainLength;
        case 0x00180094:
            return Attr::PercentPhaseFieldOfView;
        case 0x00180095:
            return Attr::PixelBandwidth;
        case 0x00181030:
            return Attr::ProtocolName;
        case 0x00181100:
            return Attr::ReconstructionDiameter;
        case 0x00181151:
            return Attr::XRayTubeCurrent;
        case 0x00181250:
            return Attr::ReceiveCoilName;
        case 0x00181310:
            return Attr::AcquisitionMatrix;
        case 0x00181314:
            return Attr::FlipAngle;
        case 0x00191024:
            return Attr::Private00191024;
        case 0x0020000D:
            return Attr::StudyInstanceUID;
        case 0x0020000E:
            return Attr::SeriesInstanceUID;
        case 0x00200011:
            return Attr::SeriesNumber;
        case 0x00200012:
            return Attr::AcquisitionNumber;
        case 0x00200013:
            return Attr::InstanceNumber;
        case 0x00200032:
            return Attr::ImagePositionPatient;
        case 0x00200037:
            return Attr::ImageOrientationPatient;
        case 0x00201041:
            return Attr::SliceLocation;
        case 0x00204000:
            return Attr::ImageComments;
        case 0x00280004:
            return Attr::PhotometricInterpretation;
        case 0x00280006:
            return Attr::PlanarConfiguration;
        case 0x00280008:
            return Attr::NumberOfFrames;
        case 0x00280010:
            return Attr::Rows;
        case 0x00280011:
            return Attr::Columns;
        case 0x00280030:
            return Attr::PixelSpacing;
        case 0x00280100:
            return Attr::BitsAllocated;
        case 0x00280103:
            return Attr::PixelRepresentation;
        case 0x00280106:
            return Attr::SmallestImagePixelValue;
        case 0x00280107:
            return Attr::LargestImagePixelValue;
        case 0x00281050:
            return Attr::WindowCenter;
        case 0x00281051:
            return Attr::WindowWidth;
        case 0x00281052:
            return Attr::RescaleIntercept;
        case 0x00281053:
            return Attr::RescaleSlope;
        case 0x00431096:
            return Attr::Private00431096;
        case 0x00431097:
            return Attr::Private00431097;
        case 0x70051011:
            return Attr::Private70051011;
        case 0x700D1000:
            return Attr::Private700D1000;
        case 0x71090010:
            return Attr::Private71090010;
        case 0x71091021:
            return Attr::Private71091021;
        case 0x71091023:
            return Attr::Private71091023;
        case 0x7FE00000:
            return Attr::PixelDataGroupLength;
        case 0x7FE00010:
            return Attr::PixelData;
        default:
            return Attr::None;
    }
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
    PixelRepresentation,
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

// Runs the action of attr; returns false when the element is not taken after all.
bool ApplyAttribute(TDicom& record, Attr attr, Element& element, OnceFlags& once, const uint8_t* data,
                    int64_t n);

}  // namespace qv::dicom

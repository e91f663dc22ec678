// The actions of the attribute table: which occurrence of an element wins,
// which count only for MR images, how texts become numbers, and which value
// offsets are kept for the series writer.
#include "dicom/dicom_attributes.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/runtime.h"

namespace qv::dicom {
namespace {

int32_t ToInt32(int64_t value) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

float ToFloat32(std::string_view text) {
    return static_cast<float>(StrToFloat(text));
}

// Truncation toward zero of the full-precision number; beyond 32 bits it saturates.
int32_t TruncToInt32(long double value) {
    if (value >= 2147483647.0L) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0L) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// The first two bytes of the value as an unsigned 16-bit number in the file's byte order.
int32_t US(const uint8_t* copy, bool little, int index = 0) {
    const uint8_t a = copy[2 * index], b = copy[2 * index + 1];
    return little ? a | b << 8 : a << 8 | b;
}

int32_t Signed16(int32_t us) {
    return us > 32767 ? us - 65536 : us;
}

// Cuts text at backslashes into parts.size() texts; the last part keeps the rest.
template <size_t k>
void Split(std::string_view text, std::array<std::string, k>& parts) {
    for (size_t i = 0; i + 1 < k; ++i) {
        const size_t slash = text.find('\\');
        if (slash == std::string_view::npos) {
            parts[i].clear();
        } else {
            parts[i] = std::string(text.substr(0, slash));
            text.remove_prefix(slash + 1);
        }
    }
    parts[k - 1] = std::string(text);
}

bool IsMR(const TDicom& record) {
    return record.Modality == "MR";
}

// Rule A: only while the field is empty.
bool FirstText(std::string& field, std::string_view text) {
    if (!field.empty()) return false;
    field = text;
    return true;
}

class Actions {
public:
    Actions(TDicom& record, Element& element, OnceFlags& once)
        : r_(record), e_(element), once_(once), little_(record.LittleEndian) {}

    bool& Flag(Once which) { return once_[static_cast<size_t>(which)]; }
    int32_t Offset() const { return ToInt32(e_.value_offset); }
    int32_t Length() const { return ToInt32(e_.length); }
    int32_t Us(int index = 0) const { return US(e_.copy, little_, index); }

    // Rule A with the offset (and length) fields of the row.
    void Text(std::string& field) { FirstText(field, e_.text); }
    void Text(std::string& field, int32_t& pos) {
        if (FirstText(field, e_.text)) pos = Offset();
    }
    void Text(std::string& field, int32_t& pos, int32_t& length) {
        if (FirstText(field, e_.text)) pos = Offset(), length = Length();
    }

    // Rule M: once, and only while the Modality read so far is MR.
    void MrFloat(Once which, float& field) {
        if (Flag(which) || !IsMR(r_)) return;
        field = ToFloat32(e_.text);
        Flag(which) = true;
    }
    void MrText(Once which, std::string& field) {
        if (Flag(which) || !IsMR(r_)) return;
        field = e_.text;
        Flag(which) = true;
    }

    // Rule O for integer texts: the first occurrence wins.
    void OnceInteger(Once which, int32_t& field, int32_t& pos) {
        if (Flag(which)) return;
        field = StrToInt(e_.text);
        pos = Offset();
        Flag(which) = true;
    }

    // A Columns value with the latest Rows before it: the size of some image
    // in the file. One in another shape than the kept size with as many
    // samples is noted, the first only.
    void NoteOtherShape(int32_t columns) {
        if (r_.OtherShapeRows != 0 || !Flag(Once::Rows)) return;
        const int32_t rows = r_.LastRowsMet;
        if ((rows != r_.Rows || columns != r_.Columns) &&
            int64_t{rows} * columns == int64_t{r_.Rows} * r_.Columns && rows > 0 && columns > 0) {
            r_.OtherShapeRows = rows;
            r_.OtherShapeColumns = columns;
        }
    }

    void OnceUs(Once which, int32_t& field, int32_t& pos) {
        if (Flag(which)) return;
        field = Us();
        pos = Offset();
        Flag(which) = true;
    }

    void OnceSigned16(Once which, int32_t& field, int32_t& pos) {
        if (Flag(which)) return;
        field = Signed16(Us());
        pos = Offset();
        Flag(which) = true;
    }

    // Window Center and Width: the first value, truncated; the once-flag is
    // set even when nothing is stored.
    void Window(Once which, int32_t& field, int32_t& pos, int32_t& length) {
        if (Flag(which)) return;
        const size_t slash = e_.text.find('\\');
        if (slash != std::string_view::npos) {
            field = TruncToInt32(StrToFloat(e_.text.substr(0, slash)));
            pos = Offset(), length = Length();
        } else if (!e_.text.empty() && field == 0) {
            field = TruncToInt32(StrToFloat(e_.text));
            pos = Offset(), length = Length();
        }
        Flag(which) = true;
    }

    void Run(Attr attr);
    bool accepted = true;

private:
    TDicom& r_;
    Element& e_;
    OnceFlags& once_;
    bool little_;
};

void Actions::Run(Attr attr) {
    switch (attr) {
        case Attr::None:
        case Attr::Count:
            break;
        case Attr::ImageType:
            Text(r_.ImageType, r_.ImageTypePos);
            break;
        case Attr::SOPInstanceUID:
            Text(r_.SOPInstanceUID, r_.SOPInstanceUIDPos);
            break;
        case Attr::StudyDate:
            Text(r_.StudyDate);
            break;
        case Attr::ContentTime:
            Text(r_.ContentTime);
            break;
        case Attr::Modality:
            Text(r_.Modality);
            break;
        case Attr::Manufacturer:
            Text(r_.Manufacturer);
            break;
        case Attr::InstitutionName:
            Text(r_.InstitutionName);
            break;
        case Attr::StationName:
            Text(r_.StationName);
            break;
        case Attr::StudyDescription:
            Text(r_.StudyDescription, r_.StudyDescriptionPos);
            break;
        case Attr::SeriesDescription:
            Text(r_.SeriesDescription, r_.SeriesDescriptionPos);
            break;
        case Attr::ManufacturerModelName:
            Text(r_.ManufacturerModelName);
            break;
        case Attr::PatientName:
            Text(r_.PatientName, r_.PatientNamePos, r_.PatientNameLength);
            break;
        case Attr::PatientID:
            Text(r_.PatientID);
            break;
        case Attr::PatientBirthDate:
            Text(r_.PatientBirthDate);
            break;
        case Attr::PatientSex:
            Text(r_.PatientSex);
            break;
        case Attr::PatientAge:
            Text(r_.PatientAge);
            break;
        case Attr::ScanningSequence:
            Text(r_.ScanningSequence);
            break;
        case Attr::SequenceVariant:
            Text(r_.SequenceVariant);
            break;
        case Attr::ScanOptions:
            Text(r_.ScanOptions);
            break;
        case Attr::SliceThickness:
            Text(r_.SliceThickness);
            break;
        case Attr::KVP:
            Text(r_.KVP);
            break;
        case Attr::RepetitionTime:
            MrFloat(Once::RepetitionTime, r_.RepetitionTime);
            break;
        case Attr::EchoTime:
            MrFloat(Once::EchoTime, r_.EchoTime);
            break;
        case Attr::InversionTime:
            MrFloat(Once::InversionTime, r_.InversionTime);
            break;
        case Attr::NumberOfAverages:
            MrText(Once::NumberOfAverages, r_.NumberOfAverages);
            break;
        case Attr::MagneticFieldStrength:
            MrFloat(Once::MagneticFieldStrength, r_.MagneticFieldStrength);
            break;
        case Attr::SpacingBetweenSlices:
            Text(r_.SpacingBetweenSlices);
            break;
        case Attr::EchoTrainLength:
            MrText(Once::EchoTrainLength, r_.EchoTrainLength);
            break;
        case Attr::PercentPhaseFieldOfView:
            MrFloat(Once::PercentPhaseFieldOfView, r_.PercentPhaseFieldOfView);
            break;
        case Attr::PixelBandwidth:
            MrText(Once::PixelBandwidth, r_.PixelBandwidth);
            break;
        case Attr::ProtocolName:
            Text(r_.ProtocolName, r_.ProtocolNamePos);
            break;
        case Attr::ReconstructionDiameter:
            MrFloat(Once::ReconstructionDiameter, r_.ReconstructionDiameter);
            break;
        case Attr::XRayTubeCurrent:
            Text(r_.XRayTubeCurrent);
            break;
        case Attr::ReceiveCoilName:
            Text(r_.ReceiveCoilName);
            break;
        case Attr::AcquisitionMatrix:
            // No once-flag: a later occurrence runs while the frequency size is still 0.
            if (r_.AcquisitionMatrixFrequency == 0 && IsMR(r_)) {
                r_.AcquisitionMatrixFrequency = Us(1);
                r_.AcquisitionMatrixPhase = Us(2);
                if (r_.AcquisitionMatrixFrequency == 0 && r_.AcquisitionMatrixPhase == 0) {
                    r_.AcquisitionMatrixFrequency = Us(0);
                    r_.AcquisitionMatrixPhase = Us(3);
                }
            }
            break;
        case Attr::FlipAngle:
            MrFloat(Once::FlipAngle, r_.FlipAngle);
            break;
        case Attr::Private00191024:
            Text(r_.Private00191024);
            break;
        case Attr::StudyInstanceUID:
            Text(r_.StudyInstanceUID, r_.StudyInstanceUIDPos);
            break;
        case Attr::SeriesInstanceUID:
            Text(r_.SeriesInstanceUID, r_.SeriesInstanceUIDPos);
            break;
        case Attr::SeriesNumber:
            OnceInteger(Once::SeriesNumber, r_.SeriesNumber, r_.SeriesNumberPos);
            break;
        case Attr::AcquisitionNumber:
            OnceInteger(Once::AcquisitionNumber, r_.AcquisitionNumber, r_.AcquisitionNumberPos);
            break;
        case Attr::InstanceNumber:
            // Numbers up to 0 may be overridden by a later occurrence.
            if (!Flag(Once::InstanceNumber)) {
                r_.InstanceNumber = StrToInt(e_.text);
                r_.InstanceNumberPos = Offset();
                Flag(Once::InstanceNumber) = r_.InstanceNumber > 0;
            }
            break;
        case Attr::ImagePositionPatient: {
            auto& texts = r_.ImagePositionPatient;
            if (texts[0].empty() && texts[1].empty() && texts[2].empty()) {
                Split(e_.text, texts);
            } else {
                accepted = false;  // the scanner moves on by one byte from the tag
            }
            break;
        }
        case Attr::ImageOrientationPatient: {
            auto& texts = r_.ImageOrientationPatient;
            if (texts[0].empty() && texts[1].empty() && texts[2].empty()) Split(e_.text, texts);
            break;
        }
        case Attr::SliceLocation:
            Text(r_.SliceLocation);
            break;
        case Attr::ImageComments:
            Text(r_.ImageComments, r_.ImageCommentsPos);
            break;
        case Attr::PhotometricInterpretation:
            if (FirstText(r_.PhotometricInterpretation, e_.text)) {
                std::string_view term = r_.PhotometricInterpretation;
                while (!term.empty() && static_cast<unsigned char>(term.back()) <= ' ') term.remove_suffix(1);
                r_.IsRGB = term == "RGB";
            }
            break;
        case Attr::PlanarConfiguration:
            if (!Flag(Once::PlanarConfiguration)) {
                r_.PlanarConfiguration = Us();
                Flag(Once::PlanarConfiguration) = true;
            }
            break;
        case Attr::NumberOfFrames:
            Text(r_.NumberOfFrames);
            break;
        case Attr::Rows:
            // An Icon Image Sequence after the image's own description holds
            // the icon's size: it must not replace the image's.
            if (Flag(Once::Rows) && Us() != r_.Rows) r_.ImageSizeVaries = true;
            OnceUs(Once::Rows, r_.Rows, r_.RowsPos);
            r_.LastRowsMet = Us();
            break;
        case Attr::Columns:
            if (Flag(Once::Columns) && Us() != r_.Columns) r_.ImageSizeVaries = true;
            OnceUs(Once::Columns, r_.Columns, r_.ColumnsPos);
            NoteOtherShape(Us());
            break;
        case Attr::PixelSpacing:
            if (r_.PixelSpacing[0].empty() && r_.PixelSpacing[1].empty()) {
                r_.PixelSpacingPos = Offset();
                Split(e_.text, r_.PixelSpacing);
            }
            break;
        case Attr::BitsAllocated:
            // Once per scan, and only while still 0 (a second scan keeps the
            // first file's): a first value of 0 does not let an icon's 8 bits
            // decide how the image is read.
            if (!Flag(Once::BitsAllocated) && r_.BitsAllocated == 0) {
                Flag(Once::BitsAllocated) = true;
                r_.BitsAllocated = Us();
                r_.BytesPerPixel = r_.BitsAllocated / 8;
            }
            break;
        case Attr::PixelRepresentation:
            if (!Flag(Once::PixelRepresentation)) {
                r_.PixelRepresentation = Us();
                Flag(Once::PixelRepresentation) = true;
            }
            break;
        case Attr::BitsStored:
            if (!Flag(Once::BitsStored)) {
                r_.BitsStored = Us();
                Flag(Once::BitsStored) = true;
            }
            break;
        case Attr::HighBit:
            if (!Flag(Once::HighBit)) {
                r_.HighBit = Us();
                Flag(Once::HighBit) = true;
            }
            break;
        case Attr::SmallestImagePixelValue:
            OnceSigned16(Once::SmallestImagePixelValue, r_.SmallestImagePixelValue,
                         r_.SmallestImagePixelValuePos);
            break;
        case Attr::LargestImagePixelValue:
            OnceSigned16(Once::LargestImagePixelValue, r_.LargestImagePixelValue,
                         r_.LargestImagePixelValuePos);
            break;
        case Attr::WindowCenter:
            Window(Once::WindowCenter, r_.WindowCenter, r_.WindowCenterPos, r_.WindowCenterLength);
            break;
        case Attr::WindowWidth:
            Window(Once::WindowWidth, r_.WindowWidth, r_.WindowWidthPos, r_.WindowWidthLength);
            break;
        // The rescale is read in double, as readers read it.
        case Attr::RescaleIntercept:
            if (!Flag(Once::RescaleIntercept) && !e_.text.empty()) {
                r_.RescaleIntercept = StrToDouble(e_.text);
                r_.RescaleInterceptPos = Offset();
                r_.RescaleInterceptLength = Length();
                Flag(Once::RescaleIntercept) = true;
            }
            break;
        case Attr::RescaleSlope:
            if (!Flag(Once::RescaleSlope) && !e_.text.empty()) {
                r_.RescaleSlope = StrToDouble(e_.text);
                // An empty value (read as "0") is no slope: taken as 1, as an absent one.
                r_.RescaleSlopeIsZero = r_.RescaleSlope == 0 && e_.length > 0;
                Flag(Once::RescaleSlope) = true;
            }
            break;
        case Attr::Private70051011:
            Text(r_.Private70051011);
            break;
        case Attr::Private700D1000:
            if (!Flag(Once::Private700D1000) && e_.text.size() >= 3) {
                r_.Private700D1000 = ToFloat32(e_.text);
                Flag(Once::Private700D1000) = true;
            }
            break;
        case Attr::RelatedSeriesSequence:
        case Attr::Private00431096:
        case Attr::Private00431097:
        case Attr::Private71090010:
        case Attr::Private71091021:
        case Attr::Private71091023:
        case Attr::PixelDataGroupLength:
            break;  // taken only to be skipped whole
        case Attr::PixelData:
            break;  // handled by ApplyAttribute
    }
}

}  // namespace

bool ApplyAttribute(TDicom& record, Attr attr, Element& element, OnceFlags& once,
                    const std::array<uint8_t, 4>& long_length) {
    if (attr == Attr::PixelData) {
        // The last occurrence wins. In explicit VR the length is always the
        // 32-bit number 8 bytes after the tag, whatever the VR bytes say.
        int64_t length = element.length;
        if (!record.ImplicitVR) {
            const uint32_t b0 = long_length[0], b1 = long_length[1], b2 = long_length[2], b3 = long_length[3];
            length = record.LittleEndian ? static_cast<int32_t>(b0 | b1 << 8 | b2 << 16 | b3 << 24)
                                         : static_cast<int32_t>(b0 << 24 | b1 << 16 | b2 << 8 | b3);
            element.value_offset = element.position + 12;
        }
        record.PixelDataPos = ToInt32(element.value_offset);
        record.PixelDataLength = static_cast<int32_t>(length);
        element.length = std::max<int64_t>(length, 0);
        return true;
    }
    Actions actions(record, element, once);
    actions.Run(attr);
    return actions.accepted;
}

}  // namespace qv::dicom

// The record of one DICOM file: how its data set is encoded, the texts and
// numbers of a fixed list of data elements, the file offsets of the values the
// series writer patches, and the file's name, folder and size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dicom/byte_buffer.h"
#include "dicom/read_only_file.h"
#include "ui/component.h"

namespace qv {
namespace dicom {
class FileBytes;
}

// The 128-byte preamble and "DICM" in front of the meta group.
inline constexpr int64_t kPreambleAndMark = 132;

// The ReadProblem of a file too large for the 32-bit sizes and offsets.
inline constexpr const char* kFileTooLarge = "it is 2 GiB or more";

class TDicom : public TComponent {
public:
    explicit TDicom(TComponent* owner = nullptr);
    ~TDicom() override;

    // Detects the file's encoding and, for a DICOM file, scans its header. A
    // file that cannot be opened gives FileSize -1 and IsDicom false; a file of
    // 2 GiB or more is not read (FileSize -1, IsDicom false). ReadProblem then
    // says why, as it does when a read stops short of the end. A text that
    // should be a number raises EConvertError, with the file closed. When
    // keep_image is given, the file is read whole and it receives the bytes
    // that were read; otherwise only the bytes detection and scan look at are
    // read, which gives the same record. When stamp is given, it receives the
    // stamp of the file as it was opened.
    void GetFileInfo(const std::string& path, dicom::ByteBuffer* keep_image = nullptr,
                     dicom::FileStamp* stamp = nullptr);
    // The same, the bytes copied into a vector.
    void GetFileInfo(const std::string& path, std::vector<uint8_t>* keep_image,
                     dicom::FileStamp* stamp = nullptr);
    // The same on a file the caller opened and keeps, reading what it looks at.
    void GetFileInfo(dicom::FileBytes& file);

    // Reads PixelDataLength / BytesPerPixel samples (at most capacity) into
    // values, each as PixelRepresentation says (unsigned or signed), optionally
    // rescaled by RescaleSlope and RescaleIntercept. Samples the file no longer
    // holds are 0. Does nothing unless BytesPerPixel is 1 or 2.
    void GetData(int32_t* values, size_t capacity, bool rescale);

    // Copies the PixelDataPos bytes in front of the pixel data (at most
    // capacity); bytes the file no longer holds are 0.
    void GetHeaderData(uint8_t* buffer, size_t capacity);

    // Detection: searches the bytes for a storage SOP Class UID and takes the
    // byte order and VR mode from how that element is written.
    void CheckDicomFile(const uint8_t* data, int32_t count);

    // The header scan: walks the data set's elements from the first, filling
    // the record from the top-level ones only; reads only data[0 .. n). A
    // structure that does not hold ends the walk and says why in
    // StructureProblem.
    void GetHeaderInfo(const uint8_t* data, int32_t n);
    // The same walk over the file's bytes, reading only those it looks at.
    void GetHeaderInfo(dicom::FileBytes& file);

    std::string ImageType;
    std::string PatientID;
    std::string PatientName;
    std::string PatientBirthDate;
    std::string PatientAge;
    std::string PatientSex;
    std::string StudyDate;
    std::string ContentTime;
    std::string Private00191024;
    std::string Modality;
    std::string StudyDescription;
    std::string SeriesDescription;
    std::string InstitutionName;
    std::string ManufacturerModelName;
    std::string ReceiveCoilName;
    std::string Manufacturer;
    std::string StationName;
    std::string StudyInstanceUID;
    std::string SeriesInstanceUID;
    std::string SOPInstanceUID;
    std::string ProtocolName;
    std::string ScanningSequence;
    std::string SequenceVariant;
    std::string ScanOptions;
    int32_t ImageTypePos = 0;
    int32_t StudyInstanceUIDPos = 0;
    int32_t SeriesInstanceUIDPos = 0;
    int32_t SOPInstanceUIDPos = 0;
    int32_t StudyDescriptionPos = 0;
    int32_t SeriesDescriptionPos = 0;
    int32_t ProtocolNamePos = 0;
    int32_t SeriesNumberPos = 0;
    int32_t AcquisitionNumberPos = 0;
    int32_t InstanceNumberPos = 0;
    int32_t ImageCommentsPos = 0;
    int32_t WindowCenterPos = 0;
    int32_t WindowWidthPos = 0;
    int32_t WindowCenterLength = 0;
    int32_t WindowWidthLength = 0;
    int32_t RowsPos = 0;
    int32_t ColumnsPos = 0;
    // Rows or Columns occurred again with another value (a nested image such as
    // an icon or a referenced image): the first occurrence is kept, and the
    // pixel data's length tells whether it is the image's.
    bool ImageSizeVaries = false;
    // The latest Rows met, which the next Columns pairs with into the size of
    // the image (or nested image) the two describe.
    int32_t LastRowsMet = 0;
    // A nested image whose size holds as many samples as the kept Rows x
    // Columns in another shape (0 x 0: none met): then the pixel data's
    // length cannot tell which of the two is the image's.
    int32_t OtherShapeRows = 0;
    int32_t OtherShapeColumns = 0;
    int32_t PixelSpacingPos = 0;
    int32_t SmallestImagePixelValuePos = 0;
    int32_t LargestImagePixelValuePos = 0;
    int32_t RescaleInterceptPos = 0;
    int32_t RescaleInterceptLength = 0;
    int32_t SeriesNumber = 0;
    int32_t AcquisitionNumber = 0;
    int32_t InstanceNumber = 0;
    std::string ImageComments;
    std::string SliceLocation;
    std::array<std::string, 3> ImagePositionPatient;
    std::array<std::string, 6> ImageOrientationPatient;
    std::array<std::string, 2> PixelSpacing;
    int32_t Rows = 0;
    int32_t Columns = 0;
    std::string NumberOfFrames;
    int32_t BitsAllocated = 0;
    int32_t BytesPerPixel = 0;
    // Rescale Intercept and Slope: the double values of their decimal texts,
    // as DICOM readers take them. A file without a slope has 1.
    double RescaleIntercept = 0;
    double RescaleSlope = 0;
    // The file's Rescale Slope says 0 (RescaleSlope is then 1): no sample of
    // it holds any value but the intercept, so it cannot be a template.
    bool RescaleSlopeIsZero = false;
    int32_t WindowCenter = 0;
    int32_t WindowWidth = 0;
    int32_t SmallestImagePixelValue = 0;
    int32_t LargestImagePixelValue = 0;
    std::string PhotometricInterpretation;
    int32_t PlanarConfiguration = 0;
    std::string SliceThickness;
    std::string SpacingBetweenSlices;
    std::string KVP;
    std::string XRayTubeCurrent;
    float EchoTime = 0;
    float RepetitionTime = 0;
    float MagneticFieldStrength = 0;
    float Private700D1000 = 0;
    float FlipAngle = 0;
    float InversionTime = 0;
    std::string NumberOfAverages;
    std::string EchoTrainLength;
    std::string PixelBandwidth;
    float ReconstructionDiameter = 0;
    float PercentPhaseFieldOfView = 0;
    int32_t AcquisitionMatrixFrequency = 0;
    int32_t AcquisitionMatrixPhase = 0;
    std::string FileName;
    std::string FilePath;
    int32_t PixelDataPos = 0;
    int32_t FileSize = 0;
    int32_t PixelDataLength = 0;
    bool IsDicom = false;
    bool ImplicitVR = false;
    bool LittleEndian = false;
    bool IsRGB = false;
    bool HasMetaHeader = false;
    bool HasPreamble = false;
    int32_t PatientNamePos = 0;
    int32_t PatientNameLength = 0;
    std::string Private70051011;
    // (0028,0103): 0 unsigned samples, 1 signed; the first occurrence wins so
    // that an icon image nested before the pixel data cannot override it.
    int32_t PixelRepresentation = 0;
    // (0028,0101) and (0028,0102): how many bits of each sample hold its value
    // and which is the top one; 0 when not given. The first occurrence wins,
    // as for PixelRepresentation.
    int32_t BitsStored = 0;
    int32_t HighBit = 0;
    // The SOP Class UID detection found (without its pad): what kind of
    // object the file holds. Empty when the data ends inside it.
    std::string SOPClassUID;
    // Why GetFileInfo could not read the file whole ("Permission denied", "it
    // is a folder" ...); empty when it could. Not one of the file's elements.
    std::string ReadProblem;
    // Why the header scan stopped before the end of the data set ("element
    // (0008,1140) runs past the end of the file"); empty when the whole data
    // set was walked. Not one of the file's elements either.
    std::string StructureProblem;
    // Where the data set's own pixel data lies when it is encapsulated
    // (compressed): the offset of the (7FE0,0010) tag and the offset just past
    // its sequence delimiter; 0 when it is not. PixelDataPos stays 0 then.
    int32_t EncapsulatedPixelDataPos = 0;
    int32_t EncapsulatedPixelDataEnd = 0;
    // The offset of the first top-level element of group 7FE0 (its group
    // length, an Extended Offset Table or the Pixel Data); 0 when none.
    int32_t PixelGroupPos = 0;

private:
    // The file to reopen for pixel access.
    std::string FullPath() const { return FilePath + FileName; }
};

}  // namespace qv

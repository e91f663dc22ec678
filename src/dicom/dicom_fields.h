// The record's fields in declaration order, each with its name, for code that
// lists a whole record (the command line's info output, tests).
#pragma once

#include "dicom/dicom.h"

namespace qv {

// Calls visit(name, field) for every field of the record, in declaration order.
template <typename Record, typename Visitor>
void ForEachDicomField(Record& r, Visitor&& visit) {
    // The same visitor object is called for each line and never forwarded, so it may keep state
    // between calls, and it must accept every field type, as a generic lambda does. Record is
    // deduced: a const record hands out const fields. The quoted name is separate from the member,
    // so a rename must change both.
    visit("ImageType", r.ImageType);
    visit("PatientID", r.PatientID);
    visit("PatientName", r.PatientName);
    visit("PatientBirthDate", r.PatientBirthDate);
    visit("PatientAge", r.PatientAge);
    visit("PatientSex", r.PatientSex);
    visit("StudyDate", r.StudyDate);
    visit("ContentTime", r.ContentTime);
    visit("Private00191024", r.Private00191024);
    visit("Modality", r.Modality);
    visit("StudyDescription", r.StudyDescription);
    visit("SeriesDescription", r.SeriesDescription);
    visit("InstitutionName", r.InstitutionName);
    visit("ManufacturerModelName", r.ManufacturerModelName);
    visit("ReceiveCoilName", r.ReceiveCoilName);
    visit("Manufacturer", r.Manufacturer);
    visit("StationName", r.StationName);
    visit("StudyInstanceUID", r.StudyInstanceUID);
    visit("SeriesInstanceUID", r.SeriesInstanceUID);
    visit("SOPInstanceUID", r.SOPInstanceUID);
    visit("ProtocolName", r.ProtocolName);
    visit("ScanningSequence", r.ScanningSequence);
    visit("SequenceVariant", r.SequenceVariant);
    visit("ScanOptions", r.ScanOptions);
    visit("ImageTypePos", r.ImageTypePos);
    visit("StudyInstanceUIDPos", r.StudyInstanceUIDPos);
    visit("SeriesInstanceUIDPos", r.SeriesInstanceUIDPos);
    visit("SOPInstanceUIDPos", r.SOPInstanceUIDPos);
    visit("StudyDescriptionPos", r.StudyDescriptionPos);
    visit("SeriesDescriptionPos", r.SeriesDescriptionPos);
    visit("ProtocolNamePos", r.ProtocolNamePos);
    visit("SeriesNumberPos", r.SeriesNumberPos);
    visit("AcquisitionNumberPos", r.AcquisitionNumberPos);
    visit("InstanceNumberPos", r.InstanceNumberPos);
    visit("ImageCommentsPos", r.ImageCommentsPos);
    visit("WindowCenterPos", r.WindowCenterPos);
    visit("WindowWidthPos", r.WindowWidthPos);
    visit("WindowCenterLength", r.WindowCenterLength);
    visit("WindowWidthLength", r.WindowWidthLength);
    visit("RowsPos", r.RowsPos);
    visit("ColumnsPos", r.ColumnsPos);
    visit("PixelSpacingPos", r.PixelSpacingPos);
    visit("SmallestImagePixelValuePos", r.SmallestImagePixelValuePos);
    visit("LargestImagePixelValuePos", r.LargestImagePixelValuePos);
    visit("RescaleInterceptPos", r.RescaleInterceptPos);
    visit("RescaleInterceptLength", r.RescaleInterceptLength);
    visit("SeriesNumber", r.SeriesNumber);
    visit("AcquisitionNumber", r.AcquisitionNumber);
    visit("InstanceNumber", r.InstanceNumber);
    // The scan passes on only values of 1 to 200 bytes, so a longer comment leaves this field as
    // it was.
    visit("ImageComments", r.ImageComments);
    visit("SliceLocation", r.SliceLocation);
    // In an enhanced image this can come from the functional groups, where only the first item is
    // read, so it does not describe later frames.
    visit("ImagePositionPatient", r.ImagePositionPatient);
    visit("ImageOrientationPatient", r.ImageOrientationPatient);
    visit("PixelSpacing", r.PixelSpacing);
    visit("Rows", r.Rows);
    visit("Columns", r.Columns);
    visit("NumberOfFrames", r.NumberOfFrames);
    visit("BitsAllocated", r.BitsAllocated);
    // GetData converts only 1 or 2 bytes per sample; with any other value it returns and leaves
    // the caller's buffer untouched.
    visit("BytesPerPixel", r.BytesPerPixel);
    visit("RescaleIntercept", r.RescaleIntercept);
    // The scan turns a zero slope into 1, as zero would flatten each rescaled sample to the
    // intercept. With slope 2 and intercept -1024, a sample of 100 becomes -824.
    visit("RescaleSlope", r.RescaleSlope);
    visit("RescaleSlopeIsZero", r.RescaleSlopeIsZero);
    visit("WindowCenter", r.WindowCenter);
    visit("WindowWidth", r.WindowWidth);
    visit("SmallestImagePixelValue", r.SmallestImagePixelValue);
    visit("LargestImagePixelValue", r.LargestImagePixelValue);
    visit("PhotometricInterpretation", r.PhotometricInterpretation);
    visit("PlanarConfiguration", r.PlanarConfiguration);
    visit("SliceThickness", r.SliceThickness);
    visit("SpacingBetweenSlices", r.SpacingBetweenSlices);
    visit("KVP", r.KVP);
    visit("XRayTubeCurrent", r.XRayTubeCurrent);
    visit("EchoTime", r.EchoTime);
    visit("RepetitionTime", r.RepetitionTime);
    visit("MagneticFieldStrength", r.MagneticFieldStrength);
    visit("Private700D1000", r.Private700D1000);
    visit("FlipAngle", r.FlipAngle);
    visit("InversionTime", r.InversionTime);
    visit("NumberOfAverages", r.NumberOfAverages);
    visit("EchoTrainLength", r.EchoTrainLength);
    visit("PixelBandwidth", r.PixelBandwidth);
    visit("ReconstructionDiameter", r.ReconstructionDiameter);
    visit("PercentPhaseFieldOfView", r.PercentPhaseFieldOfView);
    visit("AcquisitionMatrixFrequency", r.AcquisitionMatrixFrequency);
    visit("AcquisitionMatrixPhase", r.AcquisitionMatrixPhase);
    // GetFileInfo splits the path after its last slash: "/a/b.dcm" gives "b.dcm" here and "/a/" in
    // FilePath, which is empty when there is no slash.
    visit("FileName", r.FileName);
    visit("FilePath", r.FilePath);
    // GetData starts reading here, and GetHeaderData copies the bytes before it, doing nothing
    // when it is 0 or negative.
    visit("PixelDataPos", r.PixelDataPos);
    // This is -1 when the file could not be opened or exceeds 2147483647 bytes.
    visit("FileSize", r.FileSize);
    // Counted in bytes, not samples: 524288 at 2 bytes per pixel makes 262144 samples.
    visit("PixelDataLength", r.PixelDataLength);
    visit("IsDicom", r.IsDicom);
    visit("ImplicitVR", r.ImplicitVR);
    // This also sets the byte order of 16-bit samples: bytes 34 12 (hex) read as 0x1234 when true,
    // 0x3412 when false.
    visit("LittleEndian", r.LittleEndian);
    visit("IsRGB", r.IsRGB);
    visit("HasMetaHeader", r.HasMetaHeader);
    visit("HasPreamble", r.HasPreamble);
    visit("PatientNamePos", r.PatientNamePos);
    visit("PatientNameLength", r.PatientNameLength);
    visit("Private70051011", r.Private70051011);
    // Only the value 1 means signed: the byte 0xFF then reads as -1, otherwise as 255.
    visit("PixelRepresentation", r.PixelRepresentation);
    visit("BitsStored", r.BitsStored);
    visit("HighBit", r.HighBit);
    // If this is still empty after the first block, GetFileInfo repeats detection over the whole
    // file.
    visit("SOPClassUID", r.SOPClassUID);
}

}  // namespace qv

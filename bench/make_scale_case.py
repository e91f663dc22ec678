#!/usr/bin/python3
"""Writes one case of the conversion's scale measurements into DIR: a series of SLICES files of ROWS x
COLUMNS 16-bit samples (explicit VR little endian, Rescale Intercept -1024) in DIR/dicom, and a NIfTI-1
volume that lines up with it by its sform and qform, as DIR/processed.nii and DIR/processed.nii.gz.
With --falling the Instance Numbers fall as the slices rise, so the volume (stored bottom up, as
converters write it) runs opposite to the series. --int16 stores the volume as int16 (the series'
values), else as float32 (a value a quarter off each).

usage: make_scale_case.py DIR SLICES ROWS COLUMNS [--falling] [--int16]
"""
import gzip
import struct
import sys
from pathlib import Path

import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

CT_IMAGE_STORAGE = "1.2.840.10008.5.1.4.1.1.2"
SPACING = 0.7


def stored_slice(rows, columns, k):
    y, x = np.ogrid[0:rows, 0:columns]
    return ((x * 7 + y * 3 + k * 11) % 4096).astype("<u2")


def dataset(rows, columns, k, instance, uids, stored):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = CT_IMAGE_STORAGE
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID = CT_IMAGE_STORAGE
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "CT"
    ds.PatientName, ds.PatientID = "Scale^Case", "QV-SCALE"
    ds.ProtocolName = "Scale case"
    ds.StudyInstanceUID, ds.SeriesInstanceUID, ds.FrameOfReferenceUID = uids
    ds.SeriesNumber, ds.InstanceNumber = 3, instance
    ds.ImagePositionPatient = [-0.5 * columns * SPACING, -0.5 * rows * SPACING, k * 1.0]
    ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.PixelSpacing, ds.SliceThickness = [SPACING, SPACING], 1.0
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.Rows, ds.Columns = rows, columns
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
    ds.RescaleIntercept, ds.RescaleSlope = -1024, 1
    ds.PixelData = stored.tobytes()
    return ds


def nifti_header(slices, rows, columns, int16):
    header = bytearray(352)
    struct.pack_into("<i", header, 0, 348)
    struct.pack_into("<8h", header, 40, 3, columns, rows, slices, 1, 1, 1, 1)
    struct.pack_into("<hh", header, 70, *((4, 16) if int16 else (16, 32)))
    struct.pack_into("<8f", header, 76, -1, SPACING, SPACING, 1.0, 0, 0, 0, 0)  # qfac -1
    struct.pack_into("<fff", header, 108, 352.0, 1.0, 0.0)
    # RAS: i to the patient's right (DICOM columns run left), j to the front (rows stored bottom up), k up.
    offset = (0.5 * columns * SPACING, -(-0.5 * rows * SPACING + (rows - 1) * SPACING), 0.0)
    struct.pack_into("<hh", header, 252, 1, 1)  # qform_code, sform_code: scanner
    struct.pack_into("<3f", header, 256, 0.0, 1.0, 0.0)  # a half turn about y
    struct.pack_into("<3f", header, 268, *offset)
    struct.pack_into("<4f", header, 280, -SPACING, 0, 0, offset[0])
    struct.pack_into("<4f", header, 296, 0, SPACING, 0, offset[1])
    struct.pack_into("<4f", header, 312, 0, 0, 1.0, offset[2])
    header[344:348] = b"n+1\0"
    return bytes(header)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    falling, int16 = "--falling" in sys.argv, "--int16" in sys.argv
    out, slices, rows, columns = Path(args[0]), int(args[1]), int(args[2]), int(args[3])
    dicom = out / "dicom"
    dicom.mkdir(parents=True, exist_ok=True)
    uids = (generate_uid(), generate_uid(), generate_uid())
    header = nifti_header(slices, rows, columns, int16)
    with open(out / "processed.nii", "wb") as nii, gzip.open(out / "processed.nii.gz", "wb", 1) as gz:
        nii.write(header)
        gz.write(header)
        for k in range(slices):
            stored = stored_slice(rows, columns, k)
            instance = slices - k if falling else k + 1
            dataset(rows, columns, k, instance, uids, stored).save_as(
                str(dicom / f"CT{instance:04d}.dcm"), write_like_original=False)
            values = stored.astype(np.int32) - 1024
            voxels = values.astype("<i2") if int16 else (values + 0.25).astype("<f4")
            data = np.ascontiguousarray(voxels[::-1, :]).tobytes()
            nii.write(data)
            gz.write(data)


if __name__ == "__main__":
    main()

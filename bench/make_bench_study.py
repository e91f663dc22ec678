#!/usr/bin/python3
"""Writes the conversion benchmark's study: a CT series of SLICES files of SIZE x SIZE (explicit VR
little endian, 16-bit, Rescale Intercept -1024) and a float32 NIfTI-1 volume of the same size that
lines up with it (file row y is DICOM row SIZE - 1 - y), with the series' geometry in its sform and qform
as converters write it, so the conversion places it by geometry.

usage: make_bench_study.py DIR [SLICES] [SIZE]
"""
import struct
import sys
from pathlib import Path

import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

CT_IMAGE_STORAGE = "1.2.840.10008.5.1.4.1.1.2"


def phantom_slice(size, k, slices, rng):
    y, x = np.mgrid[0:size, 0:size]
    u, v = (x - size / 2) / (0.45 * size), (y - size / 2) / (0.32 * size)
    hu = np.where(u * u + v * v <= 1, 40.0, -1000.0)
    t = k / max(slices - 1, 1)
    r = 0.08 * size * (0.5 + 0.5 * np.sin(np.pi * t))
    hu[(x - 0.6 * size) ** 2 + (y - 0.45 * size) ** 2 <= r * r] = 300.0
    hu[(x - 0.5 * size) ** 2 + (y - 0.7 * size) ** 2 <= (0.05 * size) ** 2] = 800.0
    return hu + rng.normal(0, 15, hu.shape)


def dataset(size, k, study_uid, series_uid, frame_uid, stored):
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
    ds.PatientName, ds.PatientID = "Bench^Phantom", "QV-BENCH"
    ds.ProtocolName = "Bench abdomen"
    ds.StudyInstanceUID, ds.SeriesInstanceUID, ds.FrameOfReferenceUID = study_uid, series_uid, frame_uid
    ds.SeriesNumber, ds.InstanceNumber = 3, k + 1
    ds.ImagePositionPatient = [-0.5 * size * 0.7, -0.5 * size * 0.7, k * 1.0]
    ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.PixelSpacing, ds.SliceThickness = [0.7, 0.7], 1.0
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.Rows = ds.Columns = size
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
    ds.RescaleIntercept, ds.RescaleSlope = -1024, 1
    ds.PixelData = stored.astype("<u2").tobytes()
    return ds


def write_nifti(path, volume):
    """volume: [slice][DICOM row][column] float32."""
    slices, rows, cols = volume.shape
    header = bytearray(352)
    struct.pack_into("<i", header, 0, 348)
    struct.pack_into("<8h", header, 40, 3, cols, rows, slices, 1, 1, 1, 1)
    struct.pack_into("<hh", header, 70, 16, 32)
    struct.pack_into("<8f", header, 76, -1, 0.7, 0.7, 1.0, 0, 0, 0, 0)  # qfac -1
    struct.pack_into("<fff", header, 108, 352.0, 1.0, 0.0)
    # RAS: i to the patient's right (DICOM columns run left), j to the front (rows stored bottom up), k up.
    first = -0.5 * cols * 0.7
    offset = (-first, -(first + (rows - 1) * 0.7), 0.0)
    struct.pack_into("<hh", header, 252, 1, 1)  # qform_code, sform_code: scanner
    struct.pack_into("<3f", header, 256, 0.0, 1.0, 0.0)  # a half turn about y
    struct.pack_into("<3f", header, 268, *offset)
    struct.pack_into("<4f", header, 280, -0.7, 0, 0, offset[0])
    struct.pack_into("<4f", header, 296, 0, 0.7, 0, offset[1])
    struct.pack_into("<4f", header, 312, 0, 0, 1.0, offset[2])
    header[344:348] = b"n+1\0"
    with open(path, "wb") as f:
        f.write(header)
        f.write(np.ascontiguousarray(volume[:, ::-1, :], dtype="<f4").tobytes())


def main():
    out = Path(sys.argv[1])
    slices = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 512
    dicom = out / "dicom"
    dicom.mkdir(parents=True, exist_ok=True)
    rng = np.random.default_rng(1)
    study_uid, series_uid, frame_uid = generate_uid(), generate_uid(), generate_uid()
    processed = np.empty((slices, size, size), np.float32)
    for k in range(slices):
        hu = phantom_slice(size, k, slices, rng)
        stored = np.clip(np.rint(hu) + 1024, 0, 4095)
        dataset(size, k, study_uid, series_uid, frame_uid, stored).save_as(
            str(dicom / f"CT{k + 1:04d}.dcm"), write_like_original=False)
        # The "processed" volume: the slice with its noise halved.
        processed[k] = (stored - 1024 + np.rint(hu)) / 2
    write_nifti(out / "processed.nii", processed)


if __name__ == "__main__":
    main()

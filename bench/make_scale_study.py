#!/usr/bin/python3
"""Writes a study for the benchmark's --scale cases, quickly: a CT series of SLICES files of
ROWS x COLS (explicit VR little endian, 16-bit, Rescale Intercept -1024) in DIR/dicom and a NIfTI-1
volume that lines up with it in DIR/processed.nii (or .nii.gz), float32 or int16 (the series' values
in Hounsfield units). One phantom image is drawn once and each slice is it shifted with its own
noise, so that making 2,000 slices takes seconds.

With --reversed the NIfTI's slices run opposite to the series (its first slice is the series'
last, its sform steps down), as converters write a series whose Instance Numbers fall.

usage: make_scale_study.py DIR SLICES ROWS COLS [--dtype int16|float32] [--reversed] [--gz]
"""
import argparse
import gzip
import struct
from pathlib import Path

import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

CT_IMAGE_STORAGE = "1.2.840.10008.5.1.4.1.1.2"
SPACING = 0.7


def phantom(rows, cols):
    """Hounsfield units of an ellipse with two round inserts, as int16."""
    y, x = np.ogrid[0:rows, 0:cols]
    u, v = (x - cols / 2) / (0.45 * cols), (y - rows / 2) / (0.32 * rows)
    hu = np.where(u * u + v * v <= 1, 40, -1000).astype(np.int16)
    hu[(x - 0.6 * cols) ** 2 + (y - 0.45 * rows) ** 2 <= (0.08 * min(rows, cols)) ** 2] = 300
    hu[(x - 0.5 * cols) ** 2 + (y - 0.7 * rows) ** 2 <= (0.05 * min(rows, cols)) ** 2] = 800
    return hu


def series_header(rows, cols, slices):
    """The parts of every file that do not change from slice to slice."""
    study, series, frame = generate_uid(), generate_uid(), generate_uid()

    def make(k, pixels):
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
        ds.ProtocolName = "Bench scale"
        ds.StudyInstanceUID, ds.SeriesInstanceUID, ds.FrameOfReferenceUID = study, series, frame
        ds.SeriesNumber, ds.InstanceNumber = 3, k + 1
        ds.ImagePositionPatient = [-0.5 * cols * SPACING, -0.5 * rows * SPACING, k * 1.0]
        ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
        ds.PixelSpacing, ds.SliceThickness = [SPACING, SPACING], 1.0
        ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
        ds.Rows, ds.Columns = rows, cols
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
        ds.RescaleIntercept, ds.RescaleSlope = -1024, 1
        ds.PixelData = pixels.tobytes()
        return ds

    return make


def nifti_header(rows, cols, slices, dtype, reversed_slices):
    header = bytearray(352)
    struct.pack_into("<i", header, 0, 348)
    struct.pack_into("<8h", header, 40, 3, cols, rows, slices, 1, 1, 1, 1)
    code, bits = (4, 16) if dtype == "int16" else (16, 32)
    struct.pack_into("<hh", header, 70, code, bits)
    struct.pack_into("<8f", header, 76, 1, SPACING, SPACING, 1.0, 0, 0, 0, 0)
    struct.pack_into("<fff", header, 108, 352.0, 1.0, 0.0)
    # RAS: i to the patient's right (DICOM columns run left), j to the front (rows stored bottom up).
    x0 = 0.5 * cols * SPACING
    y0 = -(-0.5 * rows * SPACING + (rows - 1) * SPACING)
    z_step, z0 = (-1.0, slices - 1.0) if reversed_slices else (1.0, 0.0)
    struct.pack_into("<hh", header, 252, 0, 1)  # no qform; sform: scanner
    struct.pack_into("<4f", header, 280, -SPACING, 0, 0, x0)
    struct.pack_into("<4f", header, 296, 0, SPACING, 0, y0)
    struct.pack_into("<4f", header, 312, 0, 0, z_step, z0)
    header[344:348] = b"n+1\0"
    return bytes(header)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dir")
    parser.add_argument("slices", type=int)
    parser.add_argument("rows", type=int)
    parser.add_argument("cols", type=int)
    parser.add_argument("--dtype", choices=("int16", "float32"), default="int16")
    parser.add_argument("--reversed", action="store_true")
    parser.add_argument("--gz", action="store_true")
    args = parser.parse_args()

    out = Path(args.dir)
    dicom = out / "dicom"
    dicom.mkdir(parents=True, exist_ok=True)
    rows, cols, slices = args.rows, args.cols, args.slices
    base = phantom(rows, cols)
    rng = np.random.default_rng(1)
    noise = rng.integers(-20, 21, size=(rows, cols), dtype=np.int16)
    make = series_header(rows, cols, slices)
    nifti_dtype = "<i2" if args.dtype == "int16" else "<f4"

    def volume_slices():
        order = range(slices - 1, -1, -1) if args.reversed else range(slices)
        for k in order:
            hu = base + np.roll(noise, k * 7, axis=1)
            yield np.ascontiguousarray(hu[::-1, :], dtype=nifti_dtype)  # file rows run bottom up

    for k in range(slices):
        hu = base + np.roll(noise, k * 7, axis=1)
        stored = np.clip(hu.astype(np.int32) + 1024, 0, 4095).astype("<u2")
        make(k, stored).save_as(str(dicom / f"CT{k + 1:05d}.dcm"), write_like_original=False)

    name = "processed.nii.gz" if args.gz else "processed.nii"
    opener = (lambda p: gzip.open(p, "wb", compresslevel=1)) if args.gz else (lambda p: open(p, "wb"))
    with opener(out / name) as f:
        f.write(nifti_header(rows, cols, slices, args.dtype, args.reversed))
        for piece in volume_slices():
            f.write(piece.tobytes())


if __name__ == "__main__":
    main()

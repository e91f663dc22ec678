#!/usr/bin/python3
"""The same job as `quorvane convert --nifti FILE FOLDER`, done with nibabel and pydicom, for the
benchmark: each DICOM file (ordered by Instance Number) gets the NIfTI slice's values with its rescale
undone, a new Series Number, Series and SOP Instance UIDs of the same lengths, "Converted" as Protocol
Name, and is written to FOLDER/New_DICOM.

usage: pydicom_convert.py --nifti FILE FOLDER [--series-number N]
"""
import argparse
import os
import random
import time
from pathlib import Path

import nibabel as nib
import numpy as np
import pydicom

ROOT = "2.25.30284167950126143958."


def new_uid(stamp, series_text, length):
    uid = f"{ROOT}{stamp}.{series_text}."
    uid += str(random.randint(1, 9))
    while len(uid) < length:
        uid += str(random.randint(0, 9))
    return uid[:length]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nifti", required=True)
    parser.add_argument("--series-number", type=int)
    parser.add_argument("folder")
    args = parser.parse_args()

    image = nib.load(args.nifti)
    slope, intercept = image.dataobj.slope, image.dataobj.inter
    raw = np.asarray(image.dataobj.get_unscaled(), dtype=np.float32)  # x, y, z
    volume = (raw * np.float32(1 if np.isnan(slope) else slope) + np.float32(0 if np.isnan(intercept) else intercept))
    volume = volume.transpose(2, 1, 0)[:, ::-1, :]  # slice, view row, column

    folder = Path(args.folder)
    files = [p for p in sorted(folder.iterdir()) if p.is_file()]
    datasets = sorted(((int(ds.InstanceNumber), p) for ds, p in
                       ((pydicom.dcmread(str(p), stop_before_pixels=True), p) for p in files)))
    series_number = args.series_number or 50 + int(pydicom.dcmread(str(datasets[-1][1])).SeriesNumber)
    series_text = f"{series_number:02d}"
    stamp = time.strftime("%Y%m%d%H%M%S")
    out = folder / "New_DICOM"
    out.mkdir(exist_ok=True)
    series_uid = None
    for s, (_, path) in enumerate(datasets):
        ds = pydicom.dcmread(str(path))
        if series_uid is None:
            series_uid = new_uid(stamp, series_text, len(ds.SeriesInstanceUID))
        ds.SeriesNumber = series_text
        ds.SeriesInstanceUID = series_uid
        ds.SOPInstanceUID = new_uid(stamp, series_text, len(ds.SOPInstanceUID))
        ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
        ds.ProtocolName = "Converted"
        slope = float(ds.get("RescaleSlope", 1))
        intercept = float(ds.get("RescaleIntercept", 0))
        signed = int(ds.PixelRepresentation) == 1
        stored = np.rint((volume[s].astype(np.float64) - intercept) / slope)
        stored = np.clip(stored, -32768 if signed else 0, 32767 if signed else 65535)
        ds.PixelData = stored.astype("<i2" if signed else "<u2").tobytes()
        name = path.name if path.name.endswith(".dcm") else path.name + ".dcm"
        temporary = out / (name + ".part")
        ds.save_as(str(temporary), write_like_original=True)
        os.replace(temporary, out / name)


if __name__ == "__main__":
    main()

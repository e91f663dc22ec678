#!/usr/bin/python3
"""A NIfTI volume whose slices run opposite to the series (what converters write for a series whose
Instance Numbers fall as the slices rise), end to end: every file takes the values of its own place
(checked with pydicom and nibabel against the geometry of both), the .nii.gz writes the very bytes the
.nii does, the memo says the slices in the series' order, and a compressed file is read as it streams
(the run's peak memory stays near the .nii's, far below the inflated volume).

Run: /usr/bin/python3 test_write_order.py QUORVANE_BINARY SOURCE_DIR
"""
import os
import resource
import subprocess
import sys
from pathlib import Path

import nibabel as nib
import numpy as np
import pydicom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from convert_checks import (MEDIA_SOP_UID, PYDICOM_FILES, QUORVANE, SERIES_UID, SOP_UID,  # noqa: E402
                            TempFolderCase, main, nifti_on_dicom_grid, output_path, raw_elements, sha256)

SPACING = 0.8
SLICE_GAP = 2.5
ORIGIN = np.array([-20.0, -30.0, 40.0])  # LPS of the first pixel of the lowest slice


def affine_of_grid(side):
    """The RAS affine of a volume on the grid as converters write it: voxel (i, j, k) is column i, row
    side - 1 - j (rows stored bottom up), the k-th slice up."""
    affine = np.eye(4)
    affine[:3, :3] = np.diag([-SPACING, SPACING, SLICE_GAP])
    affine[:3, 3] = [-ORIGIN[0], -ORIGIN[1] - (side - 1) * SPACING, ORIGIN[2]]
    return affine


def masked_bytes(path):
    """The file's bytes with its new UIDs (drawn afresh by every run) blanked."""
    raw = bytearray(Path(path).read_bytes())
    for tag, (offset, length) in raw_elements(path)[1].items():
        if tag in (SERIES_UID, SOP_UID, MEDIA_SOP_UID):
            raw[offset:offset + length] = b"x" * length
    return bytes(raw)


def peak_kib(*args):
    """The peak resident size of `quorvane ARGS...` in KiB, measured in a child of a fresh process so
    that no earlier run counts."""
    script = ("import resource, subprocess, sys\n"
              "result = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL)\n"
              "print(result.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n")
    out = subprocess.run([sys.executable, "-c", script, QUORVANE, *map(str, args)], capture_output=True,
                         text=True, timeout=300).stdout.split()
    return int(out[0]), int(out[1])


class WriteOrderCase(TempFolderCase):
    def write_series(self, folder, slices, side, bad_high_bit=()):
        """Files of side x side from MR_small whose Instance Numbers fall as the slices rise (file n
        lies n slices from the top); the files numbered in bad_high_bit say a High Bit the writer
        refuses. Returns the paths in Instance Number order."""
        source = PYDICOM_FILES / "MR_small.dcm"
        self.source_hashes.setdefault(str(source), sha256(source))
        folder.mkdir(parents=True, exist_ok=True)
        paths = []
        for n in range(slices):
            ds = pydicom.dcmread(str(source))
            ds.InstanceNumber = n + 1
            ds.Rows = ds.Columns = side
            ds.PixelSpacing = [f"{SPACING}", f"{SPACING}"]
            ds.ImageOrientationPatient = ["1", "0", "0", "0", "1", "0"]
            z = (slices - 1 - n) * SLICE_GAP
            ds.ImagePositionPatient = [f"{ORIGIN[0]:.3f}", f"{ORIGIN[1]:.3f}", f"{ORIGIN[2] + z:.3f}"]
            ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = f"1.2.826.0.1.3680043.8.498.{n + 7}"
            if n + 1 in bad_high_bit:
                ds.HighBit = 14
            ds.PixelData = np.full((side, side), -7 - n, dtype="<i2").tobytes()
            path = folder / f"IM{n + 1:04d}"
            ds.save_as(str(path), write_like_original=False)
            paths.append(path)
        return paths

    def write_volume(self, name, slices, side, dtype):
        """A volume on the series' grid, slices stored bottom up, as .nii and .nii.gz; every voxel's
        value tells its column, row and slice."""
        k, j, i = np.mgrid[0:slices, 0:side, 0:side]
        data = (1000 * k + 10 * j + i - 5000).transpose(2, 1, 0)
        data = data.astype(np.float32) + np.float32(0.5) if dtype == "float32" else data.astype(np.int16)
        affine = affine_of_grid(side)
        image = nib.Nifti1Image(data, affine)
        image.set_sform(affine, code=1)
        image.set_qform(affine, code=1)
        paths = []
        for suffix in (".nii", ".nii.gz"):
            path = self.dir / f"{name}{suffix}"
            nib.save(image, str(path))
            paths.append(path)
        return paths

    def convert_into(self, folder, nifti):
        result = self.convert("--nifti", nifti, folder)
        self.assertRunOk(result)
        self.assertIn("Geometry: placed on the DICOM grid by the NIfTI sform (slices reversed)",
                      result.stdout.splitlines())
        return result

    def test_a_volume_running_opposite_to_the_series_is_written_in_place_from_either_file(self):
        slices, side = 9, 16
        for dtype in ("float32", "int16"):
            with self.subTest(dtype=dtype):
                folder = self.dir / dtype
                files = self.write_series(folder, slices, side)
                written = {}
                for nifti in self.write_volume(dtype, slices, side, dtype):
                    self.convert_into(folder, nifti)
                    outputs = [output_path(f) for f in files]
                    datasets = [pydicom.dcmread(str(f)) for f in files]
                    expected = nifti_on_dicom_grid(nib.load(str(nifti)), datasets)
                    for n, out in enumerate(outputs):
                        ds = pydicom.dcmread(str(out))
                        values = (ds.pixel_array.astype(np.float64) * float(ds.get("RescaleSlope", 1))
                                  + float(ds.get("RescaleIntercept", 0)))
                        np.testing.assert_array_equal(values, np.rint(expected[n]), err_msg=f"{nifti}: {out}")
                    written[nifti.name] = [masked_bytes(out) for out in outputs]
                self.assertEqual(written[f"{dtype}.nii"], written[f"{dtype}.nii.gz"])

    def test_the_memo_names_the_files_not_written_in_the_series_order(self):
        folder = self.dir / "series"
        files = self.write_series(folder, 7, 8, bad_high_bit=(2, 6))
        expected = [f"Not written: {files[n - 1]} (its High Bit 14 is not Bits Stored - 1 (15); only samples "
                    "that start at bit 0 are written)" for n in (2, 6)]
        for nifti in self.write_volume("volume", 7, 8, "int16"):
            with self.subTest(nifti=nifti.name):
                result = self.convert("--nifti", nifti, folder)
                self.assertNotEqual(result.returncode, 0)
                lines = [line for line in result.stdout.splitlines() if line.startswith("Not written")]
                self.assertEqual(lines, expected)
                self.assertFalse((folder / "New_DICOM").exists() and any((folder / "New_DICOM").iterdir()))

    def test_a_compressed_volume_running_opposite_is_read_as_it_streams(self):
        # 96 slices of 256 x 256 floats: 24 MiB inflated, which a run holding the volume would add.
        slices, side = 96, 256
        folder = self.dir / "series"
        self.write_series(folder, slices, side)
        plain, compressed = self.write_volume("volume", slices, side, "float32")
        peaks = {}
        for nifti in (plain, compressed):
            status, peaks[nifti.name] = peak_kib("convert", "--nifti", nifti, folder)
            self.assertEqual(status, 0)
        self.assertLess(peaks[compressed.name] - peaks[plain.name], 8 * 1024, peaks)


if __name__ == "__main__":
    main()

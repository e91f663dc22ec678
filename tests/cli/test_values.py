#!/usr/bin/python3
"""End-to-end tests of what `quorvane convert` does with values its templates cannot hold: the samples
(read with pydicom), the one "Values:" line that accounts for every voxel (counted here with numpy from
pydicom's modality LUT, in double), the warning on stderr, --exact, and volumes made of the series by pydicom
and by dcm2niix that are stored exactly.

Run: /usr/bin/python3 test_values.py QUORVANE_BINARY SOURCE_DIR
"""
import os
import re
import subprocess
import sys
from pathlib import Path

import nibabel
import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.pixel_data_handlers.util import apply_modality_lut
from pydicom.uid import ExplicitVRLittleEndian

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from convert_checks import TempFolderCase, have_tool, main, output_path, write_nifti  # noqa: E402

SIZE, SLICES = 8, 3
CT = dict(modality="CT", slope=1.0, intercept=-1024.0)
MR = dict(modality="MR", slope=2.442, intercept=0.0)
MR_UNIT = dict(modality="MR", slope=1.0, intercept=0.0)
# Rescales no float holds: a PET series (0.001 and -5) and an MR one of 16 bits.
PET = dict(modality="PT", slope=0.001, intercept=-5.0, bits_stored=16)
MR_16 = dict(modality="MR", slope=2.442, intercept=-10.5, bits_stored=16)


def write_series(folder, modality, slope, intercept, bits_stored=12, signed=False):
    """SLICES axial slices of SIZE x SIZE, 16 bits allocated with bits_stored of them used, stored values
    that fill the range, with a geometry dcm2niix can stack."""
    folder.mkdir(parents=True, exist_ok=True)
    rng = np.random.default_rng(7)
    low, high = (-(1 << (bits_stored - 1)), (1 << (bits_stored - 1)) - 1) if signed else (0, (1 << bits_stored) - 1)
    paths = []
    for s in range(SLICES):
        meta = FileMetaDataset()
        meta.MediaStorageSOPClassUID = {"CT": "1.2.840.10008.5.1.4.1.1.2", "MR": "1.2.840.10008.5.1.4.1.1.4",
                                        "PT": "1.2.840.10008.5.1.4.1.1.128"}[modality]
        meta.MediaStorageSOPInstanceUID = "1.2.826.0.1.3680043.8.498.%d" % (10**30 + 1000 * s + 7)
        meta.TransferSyntaxUID = ExplicitVRLittleEndian
        ds = Dataset()
        ds.file_meta = meta
        ds.SOPClassUID = meta.MediaStorageSOPClassUID
        ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
        ds.StudyInstanceUID = "1.2.826.0.1.3680043.8.498.%d" % (10**30 + 1)
        ds.SeriesInstanceUID = "1.2.826.0.1.3680043.8.498.%d" % (10**30 + 2)
        ds.Modality = modality
        ds.PatientName = "Values^Test"
        ds.PatientID = "V1"
        ds.SeriesNumber = 3
        ds.InstanceNumber = s + 1
        ds.ProtocolName = "VALUES TEST"
        ds.ImagePositionPatient = [0, 0, 2.5 * s]
        ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
        ds.PixelSpacing = [0.5, 0.5]
        ds.SliceThickness = 2.5
        ds.SamplesPerPixel = 1
        ds.PhotometricInterpretation = "MONOCHROME2"
        ds.Rows = ds.Columns = SIZE
        ds.BitsAllocated, ds.BitsStored, ds.HighBit = 16, bits_stored, bits_stored - 1
        ds.PixelRepresentation = 1 if signed else 0
        ds.RescaleSlope = "%g" % slope
        ds.RescaleIntercept = "%g" % intercept
        samples = rng.integers(low, high + 1, (SIZE, SIZE))
        samples[0, :2] = [low, high]
        ds.PixelData = samples.astype("<i2" if signed else "<u2").tobytes()
        path = folder / ("IM%d.dcm" % (s + 1))
        ds.save_as(str(path), write_like_original=False)
        paths.append(path)
    return paths


def real_text(value):
    """A real value as the line gives it: the shortest text that reads back as the same float32, positional
    from 0.0001 to below 1e16."""
    value = np.float32(value)
    if value == 0:
        return "0"
    if 1e-4 <= abs(value) < 1e16:
        return np.format_float_positional(value, trim="-")
    return np.format_float_scientific(value, trim="-", exp_digits=2)


def rescale(slope, intercept):
    """A data set holding only a rescale, written as the templates write it, for pydicom's modality LUT."""
    ds = Dataset()
    ds.RescaleSlope = "%g" % slope
    ds.RescaleIntercept = "%g" % intercept
    return ds


def reader_values(samples, ds):
    """What a reader makes of stored samples: pydicom's modality LUT, in double; a value within that
    arithmetic's rounding of 0 is the 0 the texts mean."""
    samples = np.asarray(samples, dtype=np.int64)
    real = apply_modality_lut(samples, ds)
    product, intercept = samples * float(ds.RescaleSlope), float(ds.RescaleIntercept)
    return np.where(np.abs(real) <= (np.abs(product) + abs(intercept)) * 2.0**-52, 0.0, real)


def expected(values, ds, low, high):
    """The stored samples, the "Values:" line and whether it is a warning, worked out with numpy from the
    float32 values and a template's rescale (a data set, positive slope) and stored range.

    A voxel is stored exactly when its sample's value as a reader works it out, rounded to float32, is the
    voxel's value, or when the same holds with slope and intercept as a NIfTI file's float32 fields hold
    them (a volume dcm2niix made of the series)."""
    slope, intercept = float(ds.RescaleSlope), float(ds.RescaleIntercept)
    v = np.asarray(values, dtype=np.float32).ravel()
    nan, inf = np.isnan(v), np.isinf(v)
    finite = ~nan & ~inf
    x = (np.where(nan, 0, v).astype(np.float64) - intercept) / slope
    stored = np.round(np.clip(x, low, high))  # halves to even
    real = apply_modality_lut(stored.astype(np.int64), ds)
    in_float_fields = stored * float(np.float32(slope)) + float(np.float32(intercept))
    exact = finite & ((real.astype(np.float32) == v) | (in_float_fields.astype(np.float32) == v))
    below = finite & ~exact & (x < low)
    above = finite & ~exact & (x > high)
    rounded = finite & ~exact & ~below & ~above
    parts, alarming = [], bool(nan.any() or inf.any() or below.any() or above.any())
    if rounded.any():
        largest = np.abs(real - v.astype(np.float64))[rounded].max()  # the reader's difference
        parts.append("%d rounded to the step of %s (at most %s)" % (rounded.sum(), real_text(slope), real_text(largest)))
    low_real, high_real = (real_text(r) for r in reader_values([low, high], ds))
    if below.any() and above.any():
        parts.append("%d clipped below %s and %d above %s" % (below.sum(), low_real, above.sum(), high_real))
    elif below.any():
        parts.append("%d clipped below %s" % (below.sum(), low_real))
    elif above.any():
        parts.append("%d clipped above %s" % (above.sum(), high_real))
    if nan.any():
        parts.append("%d not a number (stored as %s)" % (nan.sum(), real_text(reader_values(stored[nan][:1], ds)[0])))
    if inf.any():
        ends = sorted({low_real if e < 0 else high_real for e in v[inf]}, key=float)
        parts.append("%d infinite (stored as %s)" % (inf.sum(), " and ".join(ends)))
    if not parts:
        line = "Values: all %d voxels stored exactly" % v.size
    else:
        line = "Values: %d voxels: %d stored exactly, %s" % (v.size, exact.sum(), ", ".join(parts))
    return stored.astype(np.int64), line, alarming


def stored_range(series):
    bits = series.get("bits_stored", 12)
    return (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if series.get("signed") else (0, (1 << bits) - 1)


class Values(TempFolderCase):
    def case_folder(self, name):
        folder = self.dir / name.replace(" ", "_")
        folder.mkdir()
        return folder

    def convert_volume(self, folder, series, volume, *extra):
        """Converts a float volume ([slice][row][column], as the series' rows lie) taken as loaded."""
        templates = write_series(folder / "dicom", **series)
        write_nifti(folder / "v.nii", np.asarray(volume, dtype=np.float32))
        result = self.convert("--geometry", "ignore", "--nifti", folder / "v.nii", *extra, folder / "dicom")
        return templates, result

    def check_against_the_model(self, templates, result, series, volume):
        """The samples written, the one Values line and the warning, as the numpy model has them."""
        self.assertEqual(result.returncode, 0, result.stderr)
        ds = pydicom.dcmread(str(templates[0]))
        low, high = stored_range(series)
        stored, line, alarming = expected(volume, ds, low, high)
        self.assertIn(line, result.stdout.splitlines())
        self.assertEqual(sum(l.startswith("Values: ") for l in result.stdout.splitlines()), 1)
        self.assertEqual(result.stderr, "quorvane convert: warning: " + line + "\n" if alarming else "")
        written = np.stack([pydicom.dcmread(str(output_path(t))).pixel_array for t in templates])
        np.testing.assert_array_equal(written.ravel(), stored)
        self.assertLessEqual(written.max(), high, "a sample needs more than the bits stored")
        rounding = re.search(r"rounded to the step of (\S+) \(at most (\S+)\)", line)
        if rounding:  # the nearest sample: never more than half a step off
            self.assertLessEqual(float(rounding.group(2)), float(rounding.group(1)) / 2 * (1 + 1e-6), line)
        return line

    def test_each_case_is_stored_as_numpy_expects_and_said_in_one_line(self):
        rng = np.random.default_rng(3)
        shape = (SLICES, SIZE, SIZE)
        probabilities = rng.uniform(0, 1, shape).astype(np.float32)
        probabilities.flat[:3] = [0, 0.5, 1]
        labels = rng.integers(0, 3, shape).astype(np.float32)
        with_inf = rng.integers(-1024, 3072, shape).astype(np.float32)
        with_inf.flat[5] = np.inf
        hounsfield = rng.integers(-1024, 3072, shape).astype(np.float32)
        hounsfield.flat[:4] = [4000, -2000, 3071, 3072]
        masked = probabilities.copy()
        masked[0] = np.nan  # a slice outside the mask
        near_the_top = rng.uniform(79990, 80010, shape).astype(np.float32)
        near_the_top.flat[:2] = [80007.734375, 80006.514]
        cases = [
            # name, template, volume
            ("a probability map into a CT", CT, probabilities),
            ("a probability map into an MR of slope 2.442", MR, probabilities),
            ("labels 0, 1, 2 into that MR", MR, labels),
            ("negative values into an unsigned template", MR_UNIT, -probabilities * 100),
            ("+Inf into a CT", CT, with_inf),
            ("4000 HU into 12 bits", CT, hounsfield),
            ("a CT's own values", CT, rng.integers(-1024, 3072, shape).astype(np.float32)),
            ("a probability map into a PET of slope 0.001", PET, probabilities),
            ("a masked map into that PET", PET, masked),
            ("values near the top of an MR of slope 2.442 and 16 bits", MR_16, near_the_top),
        ]
        lines = {}
        for name, series, volume in cases:
            with self.subTest(name):
                templates, result = self.convert_volume(self.case_folder(name), series, volume)
                lines[name] = self.check_against_the_model(templates, result, series, volume)
        # The quoted cases, as the user reads them.
        self.assertIn("rounded to the step of 2.442 (at most ", lines["a probability map into an MR of slope 2.442"])
        self.assertIn("1 infinite (stored as 3071)", lines["+Inf into a CT"])
        self.assertIn("1 clipped below -1024 and 2 above 3071", lines["4000 HU into 12 bits"])
        self.assertIn("64 not a number (stored as 0)", lines["a masked map into that PET"])
        self.assertIn("rounded to the step of 0.001 (at most 0.000", lines["a probability map into a PET of slope 0.001"])

    def test_volumes_a_reader_makes_of_the_series_are_stored_exactly(self):
        # Each template's samples through pydicom's modality LUT, in double, as float32; and the values a
        # template of slope 0.001 stores exactly (0 and 1 are samples 5000 and 6000).
        shape = (SLICES, SIZE, SIZE)
        for name, series in [("CT", CT), ("MR of slope 2.442", MR), ("MR of 16 bits", MR_16), ("PET", PET)]:
            with self.subTest(name):
                folder = self.case_folder(name)
                templates = write_series(folder / "original", **series)
                volume = np.stack([apply_modality_lut(ds.pixel_array, ds)
                                   for ds in map(pydicom.dcmread, map(str, templates))]).astype(np.float32)
                templates, result = self.convert_volume(folder, series, volume, "--exact")
                self.assertIn("Values: all %d voxels stored exactly" % volume.size, result.stdout.splitlines())
                self.check_against_the_model(templates, result, series, volume)
        zeros_and_ones = np.random.default_rng(6).integers(0, 2, shape).astype(np.float32)
        templates, result = self.convert_volume(self.case_folder("zeros and ones"), PET, zeros_and_ones, "--exact")
        self.check_against_the_model(templates, result, PET, zeros_and_ones)
        written = np.stack([pydicom.dcmread(str(output_path(t))).pixel_array for t in templates])
        np.testing.assert_array_equal(written, np.where(zeros_and_ones == 1, 6000, 5000))

    def test_exact_writes_nothing_unless_every_voxel_is_stored_exactly(self):
        whole = np.random.default_rng(4).integers(-1024, 3072, (SLICES, SIZE, SIZE)).astype(np.float32)
        _, result = self.convert_volume(self.case_folder("whole"), CT, whole, "--exact")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Values: all %d voxels stored exactly" % whole.size, result.stdout.splitlines())

        for name, change, first_slice, count in [
            ("a fraction in slice 2", lambda v: v.__setitem__((1, 3, 3), 10.25), 2, 1),
            ("beyond 12 bits in slices 2 and 3", lambda v: v.__setitem__((slice(1, 3), 0, 0), 5000), 2, 2),
        ]:
            with self.subTest(name):
                volume = whole.copy()
                change(volume)
                templates, result = self.convert_volume(self.case_folder(name), CT, volume, "--exact")
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stderr.startswith(
                    "quorvane convert: nothing written: %d of %d voxels would not be stored exactly, the first in "
                    "slice %d (" % (count, whole.size, first_slice)), result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1)
                self.assertFalse((templates[0].parent / "New_DICOM").exists())
                self.assertNotIn("Values: ", result.stdout)

    def test_a_template_whose_slope_is_0_is_skipped(self):
        # Every sample of it would mean the intercept: it takes no slice, and the others are written.
        folder = self.case_folder("slope 0")
        templates = write_series(folder / "dicom", **CT)
        ds = pydicom.dcmread(str(templates[-1]))
        ds.RescaleSlope = "0"
        ds.InstanceNumber = SLICES + 1
        ds.ImagePositionPatient = [0, 0, 2.5 * SLICES]
        ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID + "1"
        flat = folder / "dicom" / "IM0.dcm"
        ds.save_as(str(flat), write_like_original=False)
        volume = np.zeros((SLICES, SIZE, SIZE), dtype=np.float32)
        write_nifti(folder / "v.nii", volume)
        result = self.convert("--geometry", "ignore", "--nifti", folder / "v.nii", folder / "dicom")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Skipped: %s (its Rescale Slope is 0)" % flat, result.stdout.splitlines())
        self.assertIn("Values: all %d voxels stored exactly" % volume.size, result.stdout.splitlines())
        self.assertFalse(output_path(flat).exists())
        for t in templates:  # 0 HU
            np.testing.assert_array_equal(pydicom.dcmread(str(output_path(t))).pixel_array, 1024)

    def test_dcm2niix_round_trip_is_stored_exactly(self):
        # dcm2niix keeps the stored integers with the rescale in the NIfTI file's float32 fields.
        if not have_tool("dcm2niix"):
            self.skipTest("dcm2niix is not installed")
        for name, series in [("CT", CT), ("MR of slope 2.442", MR), ("MR of 16 bits", dict(MR, bits_stored=16)),
                             ("MR of slope 2.442 and intercept -10.5", MR_16), ("PET", PET)]:
            with self.subTest(name):
                folder = self.case_folder(name)
                templates = write_series(folder / "dicom", **series)
                subprocess.run(["dcm2niix", "-z", "n", "-b", "n", "-f", "volume", "-o", str(folder),
                                str(folder / "dicom")], capture_output=True, check=True, timeout=120)
                result = self.convert("--exact", "--nifti", folder / "volume.nii", folder / "dicom")
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn("Values: all %d voxels stored exactly" % (SLICES * SIZE * SIZE),
                              result.stdout.splitlines())
                self.assertEqual(result.stderr, "")
                for t in templates:
                    np.testing.assert_array_equal(pydicom.dcmread(str(output_path(t))).pixel_array,
                                                  pydicom.dcmread(str(t)).pixel_array)
                # The model agrees: the file's values (nibabel, in double, as float32) are all exact.
                values = np.asarray(nibabel.load(str(folder / "volume.nii")).get_fdata(), dtype=np.float32)
                _, line, _ = expected(values, pydicom.dcmread(str(templates[0])), *stored_range(series))
                self.assertEqual(line, "Values: all %d voxels stored exactly" % values.size)


if __name__ == "__main__":
    main()

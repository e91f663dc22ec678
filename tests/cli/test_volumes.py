#!/usr/bin/python3
"""Series of several volumes and 4-D NIfTI files, end to end: which DICOM files take which NIfTI slice,
checked with pydicom and nibabel against the geometry of both (never with Quorvane's own code).

Run: /usr/bin/python3 test_volumes.py QUORVANE_BINARY SOURCE_DIR
"""
import os
import struct
import sys
from pathlib import Path

import nibabel as nib
import numpy as np
import pydicom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from convert_checks import (PYDICOM_FILES, TempFolderCase, main, nifti_on_dicom_grid,  # noqa: E402
                            output_path, sha256)

SIDE = 6  # rows and columns of every synthetic image
SPACING = 0.8
SLICE_GAP = 2.5
ORIGIN = np.array([-20.0, -30.0, 40.0])  # LPS of the first pixel of slice 0


def affine_of_grid():
    """The RAS affine of a NIfTI volume on the synthetic grid: voxel (i, j, k) is column i, row j, slice k."""
    affine = np.eye(4)
    affine[:3, :3] = np.diag([-SPACING, -SPACING, SLICE_GAP])  # LPS x and y turned to RAS
    affine[:3, 3] = [-ORIGIN[0], -ORIGIN[1], ORIGIN[2]]
    return affine


class VolumesCase(TempFolderCase):
    def write_series(self, folder, slices, volumes, order, positions=None):
        """One DICOM file per slice and volume, made from MR_small: `order` "time" stores volume after
        volume (positions repeat every `slices` files), "interleaved" stores the volumes of each slice
        one after another. Instance Numbers follow the storage order. Returns {(volume, slice): path}."""
        source = PYDICOM_FILES / "MR_small.dcm"
        self.source_hashes.setdefault(str(source), sha256(source))
        pairs = ([(v, k) for v in range(volumes) for k in range(slices)] if order == "time"
                 else [(v, k) for k in range(slices) for v in range(volumes)])
        folder.mkdir(parents=True, exist_ok=True)
        files = {}
        for n, (v, k) in enumerate(pairs):
            ds = pydicom.dcmread(str(source))
            ds.InstanceNumber = n + 1
            ds.Rows = ds.Columns = SIDE
            ds.PixelSpacing = [f"{SPACING}", f"{SPACING}"]
            ds.ImageOrientationPatient = ["1", "0", "0", "0", "1", "0"]
            z = (positions[n] if positions else k) * SLICE_GAP
            ds.ImagePositionPatient = [f"{ORIGIN[0]:.3f}", f"{ORIGIN[1]:.3f}", f"{ORIGIN[2] + z:.3f}"]
            ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = f"1.2.826.0.1.3680043.8.498.{n + 7}"
            # The templates' own values, which no output may keep.
            ds.PixelData = np.full((SIDE, SIDE), -7 - n, dtype="<i2").tobytes()
            path = folder / f"IM{n + 1:04d}"
            ds.save_as(str(path), write_like_original=False)
            files[(v, k)] = path
        return files

    def write_nifti(self, name, slices, volumes, four_d=True, gz=False, reversed_slices=False):
        """An int16 NIfTI file on the synthetic grid whose every voxel says its volume, slice, row and
        column: 1000 v + 100 k + 10 j + i; with reversed_slices, the file stores the last slice first."""
        i, j, k, v = np.meshgrid(range(SIDE), range(SIDE), range(slices), range(volumes), indexing="ij")
        data = (1000 * v + 100 * k + 10 * j + i).astype(np.int16)
        affine = affine_of_grid()
        if reversed_slices:
            data = data[:, :, ::-1]
            affine[:3, 3] += affine[:3, 2] * (slices - 1)
            affine[:3, 2] *= -1
        if not four_d:
            data = data[..., 0]
        image = nib.Nifti1Image(np.ascontiguousarray(data), affine)
        image.header.set_slope_inter(1, 0)
        path = self.dir / (name + (".nii.gz" if gz else ".nii"))
        nib.save(image, str(path))
        return path

    def assertWrittenFrom(self, nifti, files, volume_of=lambda v: v):
        """Every file (volume v, slice k) was written with the NIfTI volume volume_of(v) at its own
        position, as nibabel places it; all new files make one series."""
        image = nib.load(str(nifti))
        series_uids = set()
        for (v, _), path in sorted(files.items()):
            out = output_path(path)
            self.assertTrue(out.exists(), f"{out} not written")
            ds = pydicom.dcmread(str(path))
            volume = image.slicer[..., volume_of(v)] if len(image.shape) == 4 else image
            expected = nifti_on_dicom_grid(volume, [ds])[0]
            written = pydicom.dcmread(str(out))
            self.assertTrue(np.array_equal(written.pixel_array, expected),
                            f"{path.name}: {written.pixel_array[0, :3]} against {expected[0, :3]}")
            series_uids.add(written.SeriesInstanceUID)
        self.assertEqual(len(series_uids), 1, "the new files make more than one series")

    def assertRefused(self, result, folder, *phrases):
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertFalse((folder / "New_DICOM").exists(), "something was written")
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        for phrase in phrases:
            self.assertIn(phrase, result.stderr)


class TwoFilesAtOnePosition(VolumesCase):
    def test_series_whose_files_share_positions_are_refused_or_split_by_position(self):
        # name, storage order, volumes, extra options, refusal phrases (None: written from NIfTI volume 2)
        cases = [
            ("two echoes volume after volume, no choice", "time", 2, [],
             ["lie at one position", "fall into 2 volumes of one file per position",
              "--total-volume 2 --target-volume N"]),
            ("interleaved, no --target-volume", "interleaved", 2, [],
             ["lie at one position", "--total-volume 2 --target-volume N"]),
            ("three volumes taken as two", "time", 3, ["--total-volume", "2"],
             ["lie at one position", "--total-volume 3 --target-volume N"]),
            ("two echoes volume after volume, volume 2", "time", 2, ["--total-volume", "2", "--target-volume", "2"],
             None),
            ("interleaved, volume 2", "interleaved", 2, ["--total-volume", "2", "--target-volume", "2"], None),
        ]
        for name, order, volumes, options, refusal in cases:
            with self.subTest(name):
                folder = self.dir / name.replace(" ", "_").replace(",", "")
                files = self.write_series(folder, 4, volumes, order)
                nifti = self.write_nifti(folder.name + "_echo2", 4, volumes, four_d=True)
                # The 3-D volume of echo 2 only.
                three_d = self.dir / (folder.name + "_3d.nii")
                image = nib.load(str(nifti)).slicer[..., 1]
                nib.save(nib.Nifti1Image(np.asarray(image.dataobj), image.affine), str(three_d))
                result = self.convert("--nifti", three_d, *options, folder)
                if refusal:
                    self.assertRefused(result, folder, "nothing written: ", *refusal)
                    continue
                self.assertRunOk(result)
                self.assertWrittenFrom(three_d, {key: p for key, p in files.items() if key[0] == 1})
                self.assertFalse(any(output_path(p).exists() for key, p in files.items() if key[0] == 0))

    def test_a_duplicated_image_position_is_refused_without_advice(self):
        folder = self.dir / "duplicate"
        # Five files, the fourth at the third's position; the NIfTI volume has the four positions.
        files = self.write_series(folder, 5, 1, "time", positions=[0, 1, 2, 2, 3])
        nifti = self.write_nifti("four", 4, 1, four_d=False)
        result = self.convert("--nifti", nifti, folder)
        self.assertRefused(result, folder, f"{files[(0, 2)]} and {files[(0, 3)]} lie at one position",
                           "a volume holds one file per position")
        self.assertNotIn("--total-volume", result.stderr)

    def test_without_orientation_the_volume_stays_as_loaded_as_before(self):
        folder = self.dir / "no_orientation"
        self.write_series(folder, 2, 2, "interleaved")
        nifti = self.write_nifti("plain", 4, 1, four_d=False)
        header_bytes = bytearray(Path(nifti).read_bytes())
        struct.pack_into("<hh", header_bytes, 252, 0, 0)  # qform_code and sform_code 0
        Path(nifti).write_bytes(bytes(header_bytes))
        self.assertRunOk(self.convert("--nifti", nifti, folder))


class FourDimensionalNifti(VolumesCase):
    def test_one_chosen_volume_or_a_refusal(self):
        folder = self.dir / "three_d"
        files = self.write_series(folder, 4, 1, "time")
        nifti = self.write_nifti("fmri", 4, 3)
        result = self.convert("--nifti", nifti, folder)
        self.assertRefused(result, folder, f"nothing written: {nifti} holds 3 volumes; choose one with "
                                           "--nifti-volume T (T from 1 to 3)")
        self.assertNotIn("--total-volume", result.stderr)  # four files make no three volumes
        for chosen in (2, 3):
            with self.subTest(chosen=chosen):
                result = self.convert("--nifti", nifti, "--nifti-volume", chosen, folder)
                self.assertRunOk(result)
                self.assertIn(f"volume {chosen} of 3", result.stdout.splitlines())
                self.assertWrittenFrom(nifti, files, volume_of=lambda v: chosen - 1)
        for bad, message in [("4", f"--nifti-volume 4: {nifti} holds 3 volumes (1 to 3)"),
                             ("0", "--nifti-volume needs a volume number from 1 on, not '0'")]:
            with self.subTest(bad=bad):
                result = self.convert("--nifti", nifti, "--nifti-volume", bad, folder)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)

    def test_every_volume_into_its_own_dicom_volume_in_one_run(self):
        # name, storage order, slices, volumes, compressed, slices stored in reverse, extra options
        cases = [
            ("fMRI-like, positions repeat every Z files", "time", 5, 4, False, False, []),
            ("fMRI-like, compressed", "time", 5, 4, True, False, []),
            ("fMRI-like, compressed, slices stored in reverse", "time", 5, 3, True, True, []),
            ("fMRI-like, slices stored in reverse", "time", 5, 3, False, True, []),
            ("interleaved echoes", "interleaved", 3, 2, False, False, []),
            ("interleaved echoes, --total-volume given", "interleaved", 3, 2, True, False, ["--total-volume", "2"]),
        ]
        for name, order, slices, volumes, gz, reversed_slices, options in cases:
            with self.subTest(name):
                folder = self.dir / name.replace(" ", "_").replace(",", "")
                files = self.write_series(folder, slices, volumes, order)
                nifti = self.write_nifti(folder.name, slices, volumes, gz=gz, reversed_slices=reversed_slices)
                result = self.convert("--nifti", nifti, *options, folder)
                self.assertRunOk(result)
                self.assertIn(f"volumes 1 to {volumes} of {volumes}, each into its own DICOM volume",
                              result.stdout.splitlines())
                self.assertEqual(len(list((folder / "New_DICOM").iterdir())), slices * volumes)
                self.assertWrittenFrom(nifti, files)

    def test_a_series_of_other_volumes_is_refused_with_the_ways_that_work(self):
        cases = [
            # series volumes, NIfTI volumes, options, phrases
            (2, 3, [], ["holds 3 volumes; choose one with --nifti-volume T"]),
            (2, 2, ["--target-volume", "1"], ["leave out --target-volume"]),
            (2, 2, ["--total-volume", "1"], ["holds 2 volumes"]),
        ]
        for series_volumes, nifti_volumes, options, phrases in cases:
            with self.subTest(series=series_volumes, nifti=nifti_volumes, options=options):
                folder = self.dir / f"s{series_volumes}_n{nifti_volumes}_{len(options)}"
                self.write_series(folder, 3, series_volumes, "time")
                nifti = self.write_nifti(folder.name, 3, nifti_volumes)
                self.assertRefused(self.convert("--nifti", nifti, *options, folder), folder, *phrases)

    def test_dimensions_past_dim0_are_ignored_and_a_fifth_refused(self):
        folder = self.dir / "series"
        files = self.write_series(folder, 4, 1, "time")
        nifti = self.write_nifti("three", 4, 1, four_d=False)
        raw = bytearray(Path(nifti).read_bytes())
        self.assertEqual(struct.unpack_from("<h", raw, 40)[0], 3)
        struct.pack_into("<h", raw, 48, 7)  # dim[4] = 7 in a file of dim[0] = 3: still 3-D
        Path(nifti).write_bytes(bytes(raw))
        result = self.convert("--nifti", nifti, folder)
        self.assertRunOk(result)
        self.assertFalse([line for line in result.stdout.splitlines() if line.startswith("volume")])
        self.assertWrittenFrom(self.write_nifti("reference", 4, 1, four_d=False), files)
        struct.pack_into("<8h", raw, 40, 5, SIDE, SIDE, 4, 1, 2, 1, 1)  # dim[5] = 2
        Path(nifti).write_bytes(bytes(raw))
        result = self.convert("--nifti", nifti, folder)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("dim[5] is 2: only 3-D volumes and 4-D series of them can be read", result.stderr)


if __name__ == "__main__":
    main()

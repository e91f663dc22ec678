#!/usr/bin/python3
"""Placement of the NIfTI volume on the DICOM series' grid by the geometry of both, end to end: real
series through dcm2niix, resaved by nibabel in every axis order, converted without --swap-si; every
stored value of the new series must be the original's at the same place.

Run: /usr/bin/python3 test_geometry.py QUORVANE_BINARY SOURCE_DIR
"""
import gzip
import itertools
import os
import shutil
import struct
import subprocess
import sys
from pathlib import Path

import nibabel as nib
import numpy as np
import pydicom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from convert_checks import (PYDICOM_FILES, OutputCheck, TempFolderCase, expected_stored, have_tool,  # noqa: E402
                            main, nifti_on_dicom_grid, output_path, run_quorvane)

CT5N = PYDICOM_FILES / "dicomdirtests/98892001/CT5N"  # 5 slices, Instance Numbers against z
MR_SMALL = PYDICOM_FILES / "MR_small.dcm"  # one slice

# Every axis order and direction: which output axis each file axis goes to, and its sign.
ALL_ORDERS = [np.array([[axis, sign] for axis, sign in zip(perm, signs)])
              for perm in itertools.permutations(range(3)) for signs in itertools.product((1, -1), repeat=3)]


def geometry_line(stdout):
    lines = [line for line in stdout.splitlines() if line.startswith("Geometry: ")]
    return lines[-1] if lines else None


def save_variant(image, path, variant):
    """Writes image losslessly as int16 (variant 0), float .nii.gz (1), float NIfTI-2 (2) or a
    big-endian float file (3)."""
    if variant == 0:
        values = image.get_fdata()
        out = nib.Nifti1Image(values.astype(np.int16), image.affine, image.header)
        out.header.set_slope_inter(1, 0)
        nib.save(out, str(path))
        assert np.array_equal(nib.load(str(path)).get_fdata(), values), "the int16 file is not lossless"
    elif variant == 1:
        nib.save(nib.Nifti1Image(image.get_fdata().astype(np.float32), image.affine, image.header), str(path))
    elif variant == 2:
        out = nib.Nifti2Image(image.get_fdata().astype(np.float32), image.affine)
        out.set_qform(image.affine, code=1)
        out.set_sform(image.affine, code=1)
        nib.save(out, str(path))
    else:
        header = image.header.as_byteswapped(">")
        nib.save(nib.Nifti1Image(image.get_fdata().astype(">f4"), image.affine, header), str(path))
    return path


class GeometryCase(TempFolderCase):
    def setUp(self):
        super().setUp()
        if not have_tool("dcm2niix"):
            self.skipTest("dcm2niix is not installed")

    def series(self, files, name="series"):
        folder = self.dir / name
        folder.mkdir(parents=True)
        for f in files:
            shutil.copyfile(f, folder / Path(f).name)
        return folder

    def dcm2niix(self, folder, name="ref"):
        result = subprocess.run(["dcm2niix", "-d", "0", "-z", "n", "-b", "n", "-f", name, "-o", str(self.dir),
                                 str(folder)], capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return nib.load(str(self.dir / f"{name}.nii"))

    def templates(self, folder):
        return sorted(p for p in folder.iterdir() if p.is_file())

    def run_convert(self, nifti, folder, *extra):
        shutil.rmtree(folder / "New_DICOM", ignore_errors=True)
        return self.convert("--nifti", nifti, *extra, folder)

    def assertSameAsTemplates(self, folder, templates=None, message=""):
        for t in templates or self.templates(folder):
            out = output_path(t)
            self.assertTrue(out.exists(), f"{message}: {out.name} not written")
            self.assertEqual(pydicom.dcmread(str(out)).PixelData, pydicom.dcmread(str(t)).PixelData,
                             f"{message}: {t.name}")

    def assertPlaced(self, result, message=""):
        self.assertRunOk(result)
        self.assertTrue(geometry_line(result.stdout).startswith("Geometry: placed on the DICOM grid"),
                        f"{message}: {result.stdout}")

    def assertRefused(self, result, folder, *phrases):
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertFalse((folder / "New_DICOM").exists(), "something was written")
        self.assertIn("--geometry ignore", result.stderr)
        for phrase in phrases:
            self.assertIn(phrase, result.stderr)


def non_square_from_ct5n(folder):
    """CT5N cropped to 13 rows x 10 columns (rows 1..13, columns 3..12), positions moved to match."""
    folder.mkdir(parents=True)
    for f in sorted(CT5N.iterdir()):
        ds = pydicom.dcmread(str(f))
        pixels = ds.pixel_array[1:14, 3:13]
        spacing = [float(v) for v in ds.PixelSpacing]
        orientation = np.array([float(v) for v in ds.ImageOrientationPatient])
        position = (np.array([float(v) for v in ds.ImagePositionPatient]) + 3 * spacing[1] * orientation[:3]
                    + 1 * spacing[0] * orientation[3:])
        ds.ImagePositionPatient = [f"{v:.6f}" for v in position]
        ds.Rows, ds.Columns = pixels.shape
        ds.PixelData = np.ascontiguousarray(pixels).tobytes()
        ds.save_as(str(folder / f.name))
    return folder


class EveryAxisOrder(GeometryCase):
    def test_48_orders_of_three_series_land_exactly(self):
        series = {
            "CT5N": self.series(sorted(CT5N.iterdir()), "ct5n"),
            "MR_small": self.series([MR_SMALL], "mr"),
            "CT5N 13 x 10": non_square_from_ct5n(self.dir / "nonsquare"),
        }
        for name, folder in series.items():
            reference = self.dcm2niix(folder, "ref_" + folder.name)
            for n, order in enumerate(ALL_ORDERS):
                with self.subTest(series=name, order=nib.aff2axcodes(reference.as_reoriented(order).affine),
                                  variant=n % 4):
                    oriented = reference.as_reoriented(order)
                    suffix = ".nii.gz" if n % 4 == 1 else ".nii"
                    nifti = save_variant(oriented, self.dir / f"o{n}{suffix}", n % 4)
                    result = self.run_convert(nifti, folder)
                    self.assertPlaced(result, name)
                    self.assertSameAsTemplates(folder, message=name)
        # One full byte check of a placed output against its template.
        t = self.templates(series["CT5N 13 x 10"])[0]
        OutputCheck(self, t, output_path(t), int(pydicom.dcmread(str(t)).SeriesNumber) + 50).run()


class Matching(GeometryCase):
    def setUp(self):
        super().setUp()
        self.folder = self.series(sorted(CT5N.iterdir()), "ct5n")
        self.reference = self.dcm2niix(self.folder)

    def variant(self, name, affine=None, sform=None, qform=None, data=None):
        """The reference with another data array and its sform and qform each set to a matrix (None:
        `affine`, else the reference's) or left out with code 0 (False)."""
        affine = self.reference.affine if affine is None else affine
        header = nib.Nifti1Header()
        for setter, matrix in ((header.set_sform, sform), (header.set_qform, qform)):
            if matrix is False:
                setter(None, code=0)
            else:
                setter(affine if matrix is None else matrix, code=1)
        values = self.reference.get_fdata().astype(np.float32) if data is None else data
        header.set_data_shape(values.shape)
        header.set_data_dtype(np.float32)
        path = self.dir / f"{name}.nii"
        nib.save(nib.Nifti1Image(values, None, header), str(path))
        saved = nib.load(str(path)).header
        self.assertEqual((int(saved["sform_code"]), int(saved["qform_code"])),
                         (0 if sform is False else 1, 0 if qform is False else 1))
        return path

    def shifted(self, voxels):
        affine = self.reference.affine.copy()
        affine[:3, 3] += affine[:3, :3] @ np.asarray(voxels, dtype=float)
        return affine

    def test_sform_wins_over_a_disagreeing_qform(self):
        mirrored = self.reference.affine @ np.diag([-1, 1, 1, 1])
        result = self.run_convert(self.variant("sform_right", sform=self.reference.affine, qform=mirrored),
                                  self.folder)
        self.assertPlaced(result)
        self.assertIn("by the NIfTI sform", geometry_line(result.stdout))
        self.assertSameAsTemplates(self.folder)
        result = self.run_convert(self.variant("sform_wrong", sform=self.shifted([3, 0, 0]),
                                               qform=self.reference.affine), self.folder)
        self.assertRefused(result, self.folder, "largest distance 1.46 mm")

    def test_qform_alone_places(self):
        # Under a locale with a decimal comma, the DICOM texts still read with their full stop.
        shutil.rmtree(self.folder / "New_DICOM", ignore_errors=True)
        result = self.convert("--nifti", self.variant("qform_only", sform=False), self.folder,
                              env_extra={"LC_ALL": "de_DE.UTF-8"})
        self.assertPlaced(result)
        self.assertIn("by the NIfTI qform", geometry_line(result.stdout))
        self.assertSameAsTemplates(self.folder)

    def test_half_a_voxel_off_and_a_resampled_volume_are_refused(self):
        cases = {
            "half": (self.variant("half", affine=self.shifted([0.5, 0, 0])), "largest distance 0.24 mm"),
            "slice": (self.variant("slice", affine=self.shifted([0, 0, 0.5])), "largest distance 1.25 mm"),
            "outside": (self.variant("outside", affine=self.shifted([0, 0, 2])), "beyond the NIfTI volume"),
        }
        for name, (nifti, phrase) in cases.items():
            with self.subTest(name):
                result = self.run_convert(nifti, self.folder)
                self.assertRefused(result, self.folder, phrase)
                self.assertIn("not on the DICOM grid", geometry_line(result.stdout))
                # --geometry ignore converts it as loaded, as before placement existed.
                ignored = self.run_convert(nifti, self.folder, "--geometry", "ignore")
                self.assertRunOk(ignored)
                self.assertIsNone(geometry_line(ignored.stdout))
        # Resampled to twice the spacing in-plane: another size, which no choice of geometry mends, so
        # the refusal says so first and suggests nothing that would fail too; the memo line still gives
        # the spacings.
        data = self.reference.get_fdata().astype(np.float32)[::2, ::2, :]
        resampled = self.variant("resampled", affine=self.reference.affine @ np.diag([2, 2, 1, 1]), data=data)
        for geometry in ("auto", "ignore"):
            with self.subTest("resampled", geometry=geometry):
                result = self.run_convert(resampled, self.folder, "--geometry", geometry)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertFalse((self.folder / "New_DICOM").exists())
                self.assertEqual(result.stderr, "quorvane convert: nothing written: the NIfTI volume is 8 x 8 x 5 "
                                 "but the DICOM series is 16 x 16 x 5; their sizes must agree\n")
        self.assertIn("0.9766 x 0.9766 mm", geometry_line(self.run_convert(resampled, self.folder).stdout))

    def test_without_orientation_it_converts_as_loaded(self):
        no_codes = self.variant("no_codes", sform=False, qform=False)
        as_loaded = self.run_convert(no_codes, self.folder, "--geometry", "ignore")
        self.assertRunOk(as_loaded)
        expected = {t.name: output_path(t).read_bytes() for t in self.templates(self.folder)}
        result = self.run_convert(no_codes, self.folder)
        self.assertRunOk(result)
        self.assertIn("the NIfTI file has no orientation", geometry_line(result.stdout))
        for t in self.templates(self.folder):
            self.assertEqual(pydicom.dcmread(str(output_path(t))).PixelData,
                             pydicom.dcmread(pydicom.filebase.DicomBytesIO(expected[t.name])).PixelData)

    def test_a_series_with_a_damaged_header_refuses_an_oriented_volume(self):
        # One file of the series has no Image Position (Patient): the volume cannot be placed, and taking
        # an oriented volume as loaded unasked could write it mirrored. Refused, the file named;
        # --geometry ignore takes it as loaded, as a volume without orientation is.
        lost = self.series(sorted(CT5N.iterdir()), "no_position")
        victim = self.templates(lost)[2]
        ds = pydicom.dcmread(str(victim))
        del ds.ImagePositionPatient
        ds.save_as(str(victim))
        placed = self.variant("placed", sform=None)
        result = self.run_convert(placed, lost)
        self.assertRefused(result, lost, "the NIfTI header places the volume by its sform, but the DICOM series "
                           f"has no usable geometry (no readable Image Position (Patient): {victim})")
        line = geometry_line(result.stdout)
        self.assertIn("the DICOM series has no usable geometry", line)
        self.assertIn(victim.name, line)
        self.assertRunOk(self.run_convert(placed, lost, "--geometry", "ignore"))
        ignored = {t.name: pydicom.dcmread(str(output_path(t))).PixelData for t in self.templates(lost)}
        self.assertRunOk(self.run_convert(self.variant("no_codes", sform=False, qform=False), lost))
        for t in self.templates(lost):
            self.assertEqual(pydicom.dcmread(str(output_path(t))).PixelData, ignored[t.name], t.name)

    def test_an_unusable_sform_gives_way_to_the_qform_or_is_refused(self):
        # nibabel will not store a NaN sform, so the header is patched after saving.
        def with_bad_sform(name, qform):
            path = self.variant(name, qform=qform)
            image = nib.load(str(path), mmap=False)  # the file is rewritten below
            header = image.header.copy()
            header["srow_x"] = [np.nan, 0, 0, 0]
            nib.save(nib.Nifti1Image(np.asarray(image.dataobj), None, header), str(path))
            return path

        result = self.run_convert(with_bad_sform("nan_sform", qform=None), self.folder)
        self.assertPlaced(result)
        self.assertIn("by the NIfTI qform", geometry_line(result.stdout))
        self.assertSameAsTemplates(self.folder)
        # No usable matrix at all, though the header claims one: nothing is taken as loaded unasked.
        result = self.run_convert(with_bad_sform("nan_only", qform=False), self.folder)
        self.assertRefused(result, self.folder, "the NIfTI header sets an orientation", "--geometry ignore")

    def test_swap_si_with_a_placed_volume_is_refused(self):
        result = self.run_convert(self.variant("placed"), self.folder, "--swap-si")
        self.assertEqual(result.returncode, 1)
        self.assertIn("\"Swap SI\" (--swap-si) would reverse them", result.stderr)
        self.assertFalse((self.folder / "New_DICOM").exists())
        # Without orientation, --swap-si reverses as it always did.
        result = self.run_convert(self.variant("none", sform=False, qform=False), self.folder, "--swap-si")
        self.assertRunOk(result)

    def test_bad_geometry_option(self):
        result = self.run_convert(self.variant("placed"), self.folder, "--geometry", "maybe")
        self.assertEqual(result.returncode, 2)
        self.assertIn("--geometry is auto or ignore", result.stderr)


class SeriesShapes(GeometryCase):
    def test_instance_numbers_against_positions(self):
        folder = self.series(sorted(CT5N.iterdir()), "shuffled")
        reference = self.dcm2niix(folder)
        for t, number in zip(self.templates(folder), (3, 1, 5, 2, 4)):
            ds = pydicom.dcmread(str(t))
            ds.InstanceNumber = number
            ds.save_as(str(t))
        nifti = save_variant(nib.as_closest_canonical(reference), self.dir / "ras.nii", 0)
        result = self.run_convert(nifti, folder)
        self.assertPlaced(result)
        self.assertIn("slices ordered by position", geometry_line(result.stdout))
        self.assertSameAsTemplates(folder)

    def test_interleaved_series_places_the_chosen_volume(self):
        folder = self.dir / "interleaved"
        second = self.dir / "second"
        folder.mkdir()
        second.mkdir()
        for p, f in enumerate(sorted(CT5N.iterdir(), key=lambda f: int(pydicom.dcmread(str(f)).InstanceNumber))):
            for volume in (1, 2):
                ds = pydicom.dcmread(str(f))
                ds.InstanceNumber = 2 * p + volume
                if volume == 2:
                    ds.PixelData = (4095 - ds.pixel_array.astype(np.int32)).clip(0, 4095).astype("<u2").tobytes()
                    ds.save_as(str(second / f"v2_{f.name}"))
                ds.save_as(str(folder / f"v{volume}_{f.name}"))
        nifti = save_variant(nib.as_closest_canonical(self.dcm2niix(second, "second")), self.dir / "v2.nii", 1)
        result = self.run_convert(nifti, folder, "--target-volume", "2", "--total-volume", "2")
        self.assertPlaced(result)
        chosen = [t for t in self.templates(folder) if t.name.startswith("v2_")]
        self.assertSameAsTemplates(folder, chosen)
        self.assertFalse(any(output_path(t).exists() for t in self.templates(folder) if t.name.startswith("v1_")))

    def test_oblique_series(self):
        folder = self.dir / "oblique"
        folder.mkdir()
        axis = np.array([1.0, 2.0, 3.0]) / np.sqrt(14)  # a double-oblique frame
        angle = np.radians(20)
        k = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
        rotation = np.eye(3) + np.sin(angle) * k + (1 - np.cos(angle)) * k @ k
        for f in sorted(CT5N.iterdir()):
            ds = pydicom.dcmread(str(f))
            z = float(ds.ImagePositionPatient[2])
            position = np.array([-72.2, -143.0, 0.0]) + z * rotation[:, 2]
            ds.ImageOrientationPatient = [f"{v:.8f}" for v in np.concatenate([rotation[:, 0], rotation[:, 1]])]
            ds.ImagePositionPatient = [f"{v:.6f}" for v in position]
            ds.save_as(str(folder / f.name))
        reference = self.dcm2niix(folder, "oblique")
        for n, order in enumerate(ALL_ORDERS[::7]):
            with self.subTest(order=n):
                nifti = save_variant(reference.as_reoriented(order), self.dir / f"ob{n}.nii", n % 4)
                result = self.run_convert(nifti, folder)
                self.assertPlaced(result)
                self.assertSameAsTemplates(folder)


class Render(GeometryCase):
    def test_nifti_view_of_a_placed_volume_matches_the_dicom_view(self):
        folder = self.series(sorted(CT5N.iterdir()), "ct5n")
        reference = self.dcm2niix(folder)
        to_pir = nib.orientations.ornt_transform(nib.io_orientation(reference.affine), nib.orientations.axcodes2ornt("PIR"))
        nifti = save_variant(reference.as_reoriented(to_pir), self.dir / "pir.nii", 0)
        self.assertEqual(nib.aff2axcodes(nib.load(str(nifti)).affine), ("P", "I", "R"))
        pictures = {}
        for view in ("nifti", "dicom"):
            out = self.dir / f"{view}.png"
            result = run_quorvane("render", "--nifti", nifti, "--dicom", folder, "--view", view, "--slice", "2",
                                  "--wl", "40", "--ww", "400", "-o", out)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("Geometry: placed", result.stdout)
            pictures[view] = out.read_bytes()
        self.assertEqual(pictures["nifti"], pictures["dicom"])
        # As loaded (--geometry ignore) the PIR volume is another picture.
        out = self.dir / "ignored.png"
        result = run_quorvane("render", "--nifti", nifti, "--dicom", folder, "--geometry", "ignore", "--view",
                              "nifti", "--wl", "40", "--ww", "400", "-o", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotEqual(out.read_bytes(), pictures["dicom"])
        result = run_quorvane("render", "--nifti", nifti, "--view", "dicom", "-o", out)
        self.assertEqual(result.returncode, 2)

    def test_oracle_agrees_with_the_placed_volume(self):
        # The placed NIfTI view, as the oracle computes it, is the DICOM series itself.
        folder = self.series(sorted(CT5N.iterdir()), "ct5n")
        reference = self.dcm2niix(folder)
        datasets = [pydicom.dcmread(str(t)) for t in self.templates(folder)]
        placed = nifti_on_dicom_grid(reference.as_reoriented(ALL_ORDERS[13]), datasets)
        hu = np.stack([ds.pixel_array * float(ds.RescaleSlope) + float(ds.RescaleIntercept) for ds in datasets])
        np.testing.assert_array_equal(placed, hu.astype(np.float32))


class AsLoadedShapes(GeometryCase):
    """Series whose geometry gives no placement: a volume of the stored images' own size is taken as loaded,
    and a mosaic is refused by its size."""

    def mammogram(self, folder, columns, rows):
        """A single-image series without Image Position or Orientation (Patient), as mammograms are."""
        folder.mkdir(parents=True)
        ds = pydicom.dcmread(str(PYDICOM_FILES / "CT_small.dcm"))
        del ds.ImagePositionPatient
        del ds.ImageOrientationPatient
        ds.Modality = "MG"
        ds.Rows, ds.Columns = rows, columns
        ds.PixelData = np.random.default_rng(rows).integers(0, 4000, (rows, columns)).astype("<i2").tobytes()
        ds.save_as(str(folder / "MG1.dcm"))
        return folder

    def test_a_mammogram_at_its_own_size_as_dcm2niix_writes_it(self):
        # 3328 x 4096 x 1 and a stand-in of the same shape; dcm2niix gives no orientation without one.
        for columns, rows in ((26, 32), (3328, 4096)):
            with self.subTest(columns=columns, rows=rows):
                folder = self.mammogram(self.dir / f"mg{columns}", columns, rows)
                reference = self.dcm2niix(folder, f"mg{columns}")
                self.assertEqual(reference.shape, (columns, rows, 1))
                result = self.run_convert(self.dir / f"mg{columns}.nii", folder)
                self.assertRunOk(result)
                self.assertIn("the NIfTI file has no orientation", geometry_line(result.stdout))
                self.assertSameAsTemplates(folder, message=f"{columns} x {rows}")
        # The same volume padded by hand into the square, as the window shows the series (the 26 columns
        # from column 3 on), gives the same bytes; the padding is not written.
        data = nib.load(str(self.dir / "mg26.nii")).get_fdata()
        square = np.full((32, 32, 1), 7777.0, np.float32)
        square[3:29, :, :] = data
        nib.save(nib.Nifti1Image(square, None), str(self.dir / "square.nii"))
        folder = self.dir / "mg26"
        self.assertRunOk(self.run_convert(self.dir / "square.nii", folder))
        self.assertSameAsTemplates(folder, message="hand-padded square")

    def test_a_mosaic_is_refused_by_its_size_under_either_choice(self):
        folder = self.dir / "mosaic"
        folder.mkdir()
        ds = pydicom.dcmread(str(PYDICOM_FILES / "MR_small.dcm"))  # 64 x 64: sixteen 16 x 16 tiles
        ds.ImageType = ["ORIGINAL", "PRIMARY", "M", "ND", "MOSAIC"]
        ds.save_as(str(folder / "MOSAIC1.dcm"))
        affine = np.diag([-0.9375, -0.9375, 5.0, 1.0])
        nib.save(nib.Nifti1Image(np.zeros((16, 16, 16), np.float32), affine), str(self.dir / "tiles.nii"))
        for geometry in ("auto", "ignore"):
            with self.subTest(geometry=geometry):
                result = self.run_convert(self.dir / "tiles.nii", folder, "--geometry", geometry)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertFalse((folder / "New_DICOM").exists())
                self.assertEqual(result.stderr, "quorvane convert: nothing written: the NIfTI volume is 16 x 16 x 16 "
                                 "but the DICOM series is 64 x 64 x 1; their sizes must agree (the series' Image "
                                 "Type says MOSAIC: each file tiles several slices in one image, which a volume of "
                                 "separate slices cannot fill)\n")


def edited_ct5n(folder, rng, syntax, signed, slope, intercept, crop=None, private=0, meta=0, trailer=0):
    """CT5N with random stored values over the whole 16-bit range, re-encoded and padded out: a private
    element of `private` bytes before the pixel data, a meta group that opens with a value of `meta`
    bytes, `trailer` bytes of padding after the samples; `crop` (rows, columns) cuts the images from row 1
    and column 3 on."""
    folder.mkdir(parents=True)
    templates = []
    for f in sorted(CT5N.iterdir()):
        ds = pydicom.dcmread(str(f))
        if crop:
            spacing = [float(v) for v in ds.PixelSpacing]
            orientation = np.array([float(v) for v in ds.ImageOrientationPatient])
            position = (np.array([float(v) for v in ds.ImagePositionPatient]) + 3 * spacing[1] * orientation[:3]
                        + 1 * spacing[0] * orientation[3:])
            ds.ImagePositionPatient = [f"{v:.6f}" for v in position]
            ds.Rows, ds.Columns = crop
        big = syntax == pydicom.uid.ExplicitVRBigEndian
        dtype = np.dtype((">" if big else "<") + ("i2" if signed else "u2"))
        info = np.iinfo(dtype)
        ds.PixelRepresentation = int(signed)
        ds.RescaleSlope, ds.RescaleIntercept = slope, intercept
        ds.PixelData = rng.integers(info.min, info.max + 1, (ds.Rows, ds.Columns)).astype(dtype).tobytes()
        if private:
            ds.add_new(0x00091010, "LO", "QUORVANE TEST")
            ds.add_new(0x00091011, "OB", rng.integers(0, 256, private, np.uint8).tobytes())
        if meta:  # the meta group's first value: its UIDs and transfer syntax lie past the first block
            ds.file_meta.FileMetaInformationVersion = b"\x00\x01" + b"\x00" * (meta - 2)
        if trailer:
            ds.add_new(0xFFFCFFFC, "OB", b"\0" * trailer)
        ds.file_meta.TransferSyntaxUID = syntax
        ds.is_little_endian = not big
        ds.is_implicit_VR = syntax == pydicom.uid.ImplicitVRLittleEndian
        ds.save_as(str(folder / f.name), write_like_original=False)
        templates.append(folder / f.name)
    return templates


def grid_affine(datasets):
    """The RAS affine of the voxel grid the DICOM slices lie on (column, row, slice by position)."""
    orientation = np.array([float(v) for v in datasets[0].ImageOrientationPatient])
    normal = np.cross(orientation[:3], orientation[3:])
    positions = sorted((np.array([float(v) for v in ds.ImagePositionPatient]) for ds in datasets),
                       key=lambda p: p @ normal)
    row_spacing, column_spacing = (float(v) for v in datasets[0].PixelSpacing)
    lps = np.eye(4)
    lps[:3, 0] = orientation[:3] * column_spacing
    lps[:3, 1] = orientation[3:] * row_spacing
    lps[:3, 2] = (positions[-1] - positions[0]) / (len(positions) - 1)
    lps[:3, 3] = positions[0]
    return np.diag([-1.0, -1.0, 1.0, 1.0]) @ lps


def random_nifti(path, affine, shape, rng, dtype, order, scale=None):
    """Random voxels of dtype (byte order included) on the grid, stored in another axis order (one of
    ALL_ORDERS); scale: (scl_slope, scl_inter) written into the header as they are, else none."""
    dtype = np.dtype(dtype)
    if dtype.kind == "f":
        values = rng.uniform(-35000, 70000, shape)
    else:
        info = np.iinfo(dtype)
        values = rng.integers(info.min, info.max + 1, shape)
    image = nib.Nifti1Image(values.astype(dtype.newbyteorder("=")), affine).as_reoriented(order)
    header = image.header if dtype.byteorder in "=<|" else image.header.as_byteswapped(">")
    out = nib.Nifti1Image(np.asanyarray(image.dataobj).astype(dtype), image.affine, header)
    out.set_data_dtype(dtype)
    out.set_sform(image.affine, code=1)
    nib.save(out, str(path))
    if scale:
        packed = gzip.decompress(path.read_bytes()) if path.suffix == ".gz" else path.read_bytes()
        raw = bytearray(packed)
        struct.pack_into(">ff" if dtype.byteorder == ">" else "<ff", raw, 112, *scale)
        path.write_bytes(gzip.compress(bytes(raw)) if path.suffix == ".gz" else bytes(raw))
    saved = nib.load(str(path))
    assert saved.get_data_dtype() == dtype, saved.get_data_dtype()
    return saved


class StoredRowsAndLongHeaders(TempFolderCase):
    """Stored 16-bit and float rows encoded where they were read, into templates whose headers were read
    in blocks: every stored value against pydicom and nibabel, every other byte against the template."""

    BE, IMPLICIT, LE = (pydicom.uid.ExplicitVRBigEndian, pydicom.uid.ImplicitVRLittleEndian,
                        pydicom.uid.ExplicitVRLittleEndian)
    # ALL_ORDERS 0 ... 7 keep the file's axes (flipped by the signs), 16 ... 23 turn its slices a quarter;
    # the others cut across its slices.
    CASES = [
        # name, template (syntax, signed, slope, intercept, extras), NIfTI (dtype, order, scl, suffix)
        ("big-endian scaled int16 mirrored into a non-square big-endian template",
         (BE, True, "1", "-1024", dict(crop=(13, 10))), (">i2", 5, (1, -1024), ".nii")),
        ("uint16 turned a quarter; header and meta past the first block",
         (IMPLICIT, False, "1", "0", dict(private=40000, meta=40000)), ("<u2", 18, None, ".nii")),
        ("int16 rows read in place bottom up; samples followed by a trailer",
         (LE, True, "1", "1000", dict(trailer=40000)), ("<i2", 2, None, ".nii")),
        ("floats in place, rows and slices reversed, header beyond four blocks",
         (LE, False, "0.5", "3.5", dict(private=131000)), ("<f4", 3, None, ".nii")),
        ("uint16 rows in place above 32767 into a signed template", (LE, True, "1", "0", {}),
         ("<u2", 0, (1, 0), ".nii.gz")),
        ("big-endian scaled floats cut across into a scaled unsigned template",
         (BE, False, "2", "-100", dict(trailer=7)), (">f4", 40, (2, -100), ".nii.gz")),
    ]

    def test_every_value_lands_where_its_voxel_lies(self):
        for n, (name, (syntax, signed, slope, intercept, extras), (dtype, order, scale, suffix)) in enumerate(
                self.CASES):
            with self.subTest(name):
                rng = np.random.default_rng(n)
                folder = self.dir / f"case{n}"
                templates = edited_ct5n(folder, rng, syntax, signed, slope, intercept, **extras)
                datasets = [pydicom.dcmread(str(t)) for t in templates]
                shape = (int(datasets[0].Columns), int(datasets[0].Rows), len(datasets))
                nifti = random_nifti(self.dir / f"v{n}{suffix}", grid_affine(datasets), shape, rng, dtype,
                                     ALL_ORDERS[order], scale)
                result = self.convert("--nifti", self.dir / f"v{n}{suffix}", folder)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn("Geometry: placed on the DICOM grid", result.stdout)
                values = nifti_on_dicom_grid(nifti, datasets)
                for t, ds, v in zip(templates, datasets, values):
                    OutputCheck(self, t, output_path(t), int(ds.SeriesNumber) + 50).run(
                        pixel_bounds=expected_stored(v, ds))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""End-to-end tests of `quorvane demo`: the sample study it writes, read with pydicom, nibabel, dcm2niix
and dciodvfy, and the conversion it runs.

Run: /usr/bin/python3 test_demo.py QUORVANE_BINARY SOURCE_DIR
"""
import os
import struct
import subprocess
import sys
from pathlib import Path

import nibabel as nib
import numpy as np
import pydicom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from convert_checks import (DEFAULT_UID_ROOT, QUORVANE, OutputCheck, TempFolderCase, dciodvfy_errors,  # noqa: E402
                            expected_stored, have_tool, main, nifti_on_dicom_grid, output_path, run_quorvane,
                            tree_hashes, uid_is_valid, view_volume_of_nifti)

SLICES, SIZE = 24, 256


def hounsfield(ds):
    return ds.pixel_array.astype(np.float64) * float(ds.RescaleSlope) + float(ds.RescaleIntercept)


def values_line(nifti, intercept, low, high):
    """The memo's line for a NIfTI volume written into templates of slope 1, counted with numpy."""
    values = np.asanyarray(nib.load(str(nifti)).dataobj).astype(np.float32).ravel()
    x = values.astype(np.float64) - intercept
    below, above = x < low, x > high
    stored = np.round(np.clip(x, low, high))  # numpy rounds halves to even, as the writer does
    real = stored + intercept
    exact = real.astype(np.float32) == values
    rounded = ~exact & ~below & ~above
    parts = []
    if rounded.any():
        largest = np.abs(real.astype(np.float32) - values)[rounded].max()  # the difference of two floats
        parts.append("%d rounded to the step of 1 (at most %s)" % (rounded.sum(), str(largest)))
    assert not below.any() and not above.any(), "the demo's volume fits its templates"
    if not parts:
        return "Values: all %d voxels stored exactly" % values.size
    return "Values: %d voxels: %d stored exactly, %s" % (values.size, exact.sum(), ", ".join(parts))


class Demo(TempFolderCase):
    @classmethod
    def setUpClass(cls):
        # One demo run shared by the tests that only read it.
        import tempfile
        cls._shared = tempfile.TemporaryDirectory(prefix="qv_demo_")
        cls.study = Path(cls._shared.name) / "study"
        cls.result = run_quorvane("demo", cls.study)
        cls.templates = sorted((cls.study / "dicom").glob("*.dcm"))
        cls.datasets = {t: pydicom.dcmread(str(t)) for t in cls.templates}
        cls.by_instance = sorted(cls.templates, key=lambda t: int(cls.datasets[t].InstanceNumber))

    @classmethod
    def tearDownClass(cls):
        cls._shared.cleanup()

    def test_run_reports_what_it_wrote_and_where(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        out = self.result.stdout
        # What became of the values, counted here from the NIfTI file and the templates' 12 bits.
        line = values_line(self.study / "processed.nii", -1024.0, 0, 4095)
        self.assertIn(line, out.splitlines())
        # Rounding to the step is said, not warned of: nothing of the demo is clipped.
        self.assertEqual(self.result.stderr, "")
        for where in (self.study / "dicom", self.study / "processed.nii", self.study / "dicom" / "New_DICOM"):
            self.assertIn(str(where), out)
        self.assertIn("Matrix Z:24", out.splitlines())
        self.assertIn("Geometry: placed on the DICOM grid by the NIfTI sform (mirrored left-right)", out.splitlines())

    def test_series_files(self):
        self.assertEqual(len(self.templates), SLICES)
        names_in_instance_order = [t.name for t in self.by_instance]
        self.assertNotEqual(names_in_instance_order, sorted(names_in_instance_order), "file order not shuffled")
        self.assertEqual(sorted(int(d.InstanceNumber) for d in self.datasets.values()), list(range(1, SLICES + 1)))
        sop_uids = set()
        for t, ds in self.datasets.items():
            raw = t.read_bytes()
            self.assertEqual(raw[128:132], b"DICM")
            # (0002,0000) counts the bytes of the group's other elements exactly.
            (group_length,) = struct.unpack_from("<I", raw, 140)
            position = 144
            while position < 144 + group_length:
                group = struct.unpack_from("<H", raw, position)[0]
                self.assertEqual(group, 0x0002)
                if raw[position + 4:position + 6] in (b"OB", b"OW", b"UN", b"SQ", b"UT"):
                    position += 12 + struct.unpack_from("<I", raw, position + 8)[0]
                else:
                    position += 8 + struct.unpack_from("<H", raw, position + 6)[0]
            self.assertEqual(position, 144 + group_length)
            self.assertEqual(struct.unpack_from("<H", raw, position)[0], 0x0008)
            self.assertEqual(ds.file_meta.TransferSyntaxUID, "1.2.840.10008.1.2.1")
            self.assertEqual(ds.file_meta.MediaStorageSOPClassUID, "1.2.840.10008.5.1.4.1.1.2")
            self.assertEqual(ds.SOPClassUID, "1.2.840.10008.5.1.4.1.1.2")
            self.assertEqual(ds.file_meta.MediaStorageSOPInstanceUID, ds.SOPInstanceUID)
            self.assertEqual((ds.Rows, ds.Columns, ds.BitsAllocated, ds.SamplesPerPixel), (SIZE, SIZE, 16, 1))
            self.assertEqual((float(ds.RescaleIntercept), float(ds.RescaleSlope)), (-1024.0, 1.0))
            self.assertEqual(ds.Modality, "CT")
            self.assertGreaterEqual(len(ds.ProtocolName), 9, "'Converted' should fit in the Protocol Name")
            for uid in (ds.SOPInstanceUID, ds.SeriesInstanceUID, ds.StudyInstanceUID, ds.FrameOfReferenceUID):
                self.assertTrue(uid_is_valid(uid), uid)
                self.assertTrue(uid.startswith(DEFAULT_UID_ROOT), uid)
            sop_uids.add(ds.SOPInstanceUID)
        self.assertEqual(len(sop_uids), SLICES)
        for attribute in ("SeriesInstanceUID", "StudyInstanceUID", "FrameOfReferenceUID", "SeriesNumber"):
            self.assertEqual(len({str(d.get(attribute)) for d in self.datasets.values()}), 1, attribute)
        # Slices climb along z with the Instance Number.
        z = [float(self.datasets[t].ImagePositionPatient[2]) for t in self.by_instance]
        self.assertTrue(all(b > a for a, b in zip(z, z[1:])))

    def test_series_passes_dciodvfy(self):
        if not have_tool("dciodvfy"):
            self.skipTest("dciodvfy is not installed")
        for t in self.by_instance[::7]:
            result = subprocess.run(["dciodvfy", str(t)], capture_output=True, text=True, timeout=60)
            problems = [line for line in (result.stdout + result.stderr).splitlines()
                        if line.startswith(("Error", "Warning"))]
            self.assertEqual(problems, [], t.name)

    def test_phantom_is_worth_a_look(self):
        volume = np.stack([hounsfield(self.datasets[t]) for t in self.by_instance])
        centre = volume[:, SIZE // 2, SIZE // 2]
        self.assertLess(volume[:, 2, 2].max(), -900, "corners should be air")
        self.assertTrue(np.all(np.abs(centre) < 200), "the body's centre should be soft tissue")
        self.assertGreater(volume.max(), 500, "no bone")
        self.assertLess(volume[-1, SIZE // 4:3 * SIZE // 4, SIZE // 4:3 * SIZE // 4].min(), -500,
                        "no lung near the top")
        # The inserts change along z.
        self.assertGreater(np.abs(volume[0] - volume[-1]).mean(), 20)
        self.assertGreater(np.abs(volume[8] - volume[16]).mean(), 5)

    def test_nifti_is_a_smoothed_copy_lined_up_with_the_series(self):
        nifti = self.study / "processed.nii"
        image = nib.load(str(nifti))
        self.assertEqual(image.shape, (SIZE, SIZE, SLICES))
        self.assertEqual(image.get_data_dtype(), np.float32)
        raw = nifti.read_bytes()
        self.assertEqual(struct.unpack_from("<ff", raw, 112), (1.0, 0.0))
        self.assertEqual(struct.unpack_from("<f", raw, 108)[0], 352.0)
        # Placed on the series' grid by its geometry, slice by slice beside the DICOM slices.
        processed = nifti_on_dicom_grid(image, [self.datasets[t] for t in self.by_instance]).astype(np.float64)
        original = np.stack([hounsfield(self.datasets[t]) for t in self.by_instance])
        # Stored in another axis order than the series' (RAS): as loaded, each slice is mirrored.
        self.assertEqual(nib.aff2axcodes(image.affine), ("R", "A", "S"))
        np.testing.assert_array_equal(view_volume_of_nifti(nifti)[:, :, ::-1], processed.astype(np.float32))
        self.assertGreater(np.corrcoef(processed.ravel(), original.ravel())[0, 1], 0.99)
        self.assertLess(np.abs(processed - original).mean(), 30)
        # Smoothed: neighbouring voxels differ less than in the original.
        self.assertLess(np.abs(np.diff(processed, axis=2)).mean(), 0.8 * np.abs(np.diff(original, axis=2)).mean())
        # A row flip or a slice reversal would break the alignment.
        self.assertLess(np.abs(processed - original).mean(), 0.5 * np.abs(processed[:, ::-1] - original).mean())
        self.assertLess(np.abs(processed - original).mean(), 0.5 * np.abs(processed[::-1] - original).mean())

    def test_nifti_geometry_matches_dcm2niix(self):
        if not have_tool("dcm2niix"):
            self.skipTest("dcm2niix is not installed")
        subprocess.run(["dcm2niix", "-d", "0", "-z", "n", "-b", "n", "-f", "reference", "-o", str(self.dir),
                        str(self.study / "dicom")], capture_output=True, check=True, timeout=120)
        reference = nib.load(str(self.dir / "reference.nii"))
        ours = nib.load(str(self.study / "processed.nii"))
        np.testing.assert_allclose(ours.get_qform(), ours.get_sform(), atol=1e-4)
        # The same grid in another axis order: reoriented to dcm2niix's order it is dcm2niix's.
        ours = ours.as_reoriented(nib.orientations.ornt_transform(nib.io_orientation(ours.affine),
                                                                  nib.io_orientation(reference.affine)))
        np.testing.assert_allclose(ours.affine, reference.affine, atol=1e-3)
        difference = np.abs(ours.get_fdata() - reference.get_fdata()).mean()
        self.assertLess(difference, 30)

    def test_conversion_output(self):
        outputs = sorted((self.study / "dicom" / "New_DICOM").iterdir())
        self.assertEqual([o.name for o in outputs], [t.name for t in self.templates])
        processed = nifti_on_dicom_grid(nib.load(str(self.study / "processed.nii")),
                                        [self.datasets[t] for t in self.by_instance])
        series_uids, sops = set(), set()
        for s, t in enumerate(self.by_instance):
            series_uid, sop = OutputCheck(self, t, output_path(t), 51).run(
                pixel_bounds=expected_stored(processed[s], self.datasets[t]))
            series_uids.add(series_uid)
            sops.add(sop)
        self.assertEqual(len(series_uids), 1)
        self.assertEqual(len(sops), SLICES)
        if have_tool("dciodvfy"):
            for t in self.by_instance[::6]:
                self.assertEqual(dciodvfy_errors(output_path(t)), set(), t.name)


class DemoRuns(TempFolderCase):
    def test_default_folder_and_a_second_run(self):
        result = subprocess.run([QUORVANE, "demo"], cwd=self.dir, capture_output=True, text=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr)
        first = {p.name: pydicom.dcmread(str(p)).SOPInstanceUID
                 for p in (self.dir / "quorvane-demo" / "dicom" / "New_DICOM").iterdir()}
        self.assertEqual(len(first), SLICES)
        again = subprocess.run([QUORVANE, "demo"], cwd=self.dir, capture_output=True, text=True, timeout=300)
        self.assertEqual(again.returncode, 0, again.stderr)
        second = {p.name: pydicom.dcmread(str(p)).SOPInstanceUID
                  for p in (self.dir / "quorvane-demo" / "dicom" / "New_DICOM").iterdir()}
        self.assertEqual(first.keys(), second.keys())
        self.assertFalse(set(first.values()) & set(second.values()), "a second run reused UIDs")
        self.assertEqual(len(list((self.dir / "quorvane-demo" / "dicom").glob("*.dcm"))), SLICES)

    def test_refuses_a_folder_with_other_files(self):
        foreign = self.dir / "study" / "dicom" / "patient.dcm"
        foreign.parent.mkdir(parents=True)
        foreign.write_bytes(b"someone else's file")
        before = tree_hashes(self.dir)
        result = run_quorvane("demo", self.dir / "study")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("patient.dcm", result.stderr)
        self.assertEqual(tree_hashes(self.dir), before)
        self.assertEqual(sorted(p.name for p in self.dir.rglob("*") if p.is_file()), ["patient.dcm"])

    def test_bad_arguments(self):
        for args in (["a", "b"], ["--frobnicate"]):
            with self.subTest(args=args):
                result = subprocess.run([QUORVANE, "demo", *args], cwd=self.dir, capture_output=True, text=True,
                                        timeout=60)
                self.assertNotEqual(result.returncode, 0)
                self.assertTrue(result.stderr.strip())
                self.assertEqual(list(self.dir.iterdir()), [])

    def test_dcm2niix_round_trip_of_the_demo_series(self):
        if not have_tool("dcm2niix"):
            self.skipTest("dcm2niix is not installed")
        study = self.dir / "study"
        self.assertEqual(run_quorvane("demo", study).returncode, 0)
        subprocess.run(["dcm2niix", "-d", "0", "-z", "n", "-b", "n", "-f", "back", "-o", str(self.dir), str(study / "dicom")],
                       capture_output=True, check=True, timeout=120)
        result = self.convert("--nifti", self.dir / "back.nii", study / "dicom")
        self.assertRunOk(result)
        for t in (study / "dicom").glob("*.dcm"):
            OutputCheck(self, t, output_path(t), 51).run()  # stored values as in the template


class DemoRefusals(TempFolderCase):
    """The demo writes only into a new or empty folder, or one it wrote before, and follows no link."""

    def assertRefused(self, study, names, watched=()):
        before = {p: p.read_bytes() for p in watched}
        tree = sorted(str(p) for p in self.dir.rglob("*"))
        result = run_quorvane("demo", study)
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
        for name in names:
            self.assertIn(name, result.stderr)
        self.assertEqual(sorted(str(p) for p in self.dir.rglob("*")), tree)
        self.assertEqual({p: p.read_bytes() for p in watched}, before)

    def test_a_folder_with_files_of_its_own(self):
        study = self.dir / "study"
        study.mkdir()
        (study / "processed.nii").write_bytes(b"the user's volume")
        self.assertRefused(study, ["processed.nii"], [study / "processed.nii"])

    def test_a_copied_or_planted_mark_covers_nothing(self):
        # The mark names the files the demo wrote as they stand; the user's own
        # files of the same names are not the demo's, whatever mark lies beside them.
        demo = self.dir / "demo"
        self.assertEqual(run_quorvane("demo", demo).returncode, 0)
        for mark in (b"", (demo / ".quorvane-demo").read_bytes()):
            with self.subTest(mark=mark[:20]):
                study = self.dir / f"study{len(mark)}"
                (study / "dicom").mkdir(parents=True)
                (study / ".quorvane-demo").write_bytes(mark)
                (study / "processed.nii").write_bytes(b"the user's volume")
                (study / "dicom" / "IM0001.dcm").write_bytes(b"the user's image")
                self.assertRefused(study, ["processed.nii"], [study / "processed.nii",
                                                               study / "dicom" / "IM0001.dcm"])
        # A file of the demo's own changed since is no longer its own either.
        (demo / "dicom" / "IM0002.dcm").write_bytes(b"edited by the user")
        self.assertRefused(demo, ["IM0002.dcm"], [demo / "dicom" / "IM0002.dcm"])

    def test_links(self):
        outside = self.dir / "outside"
        outside.mkdir()
        (outside / "keep.nii").write_bytes(b"keep")
        with self.subTest("DIR is a link"):
            (self.dir / "linked").symlink_to(outside)
            self.assertRefused(self.dir / "linked", ["linked"], [outside / "keep.nii"])
        # In a folder of an earlier demo, a planted link is refused, never followed.
        study = self.dir / "study"
        self.assertEqual(run_quorvane("demo", study).returncode, 0)
        for planted, target in [(study / "processed.nii", outside / "keep.nii"),
                                (study / "dicom" / "IM0001.dcm", outside / "keep.nii"),
                                (study / "dicom" / "New_DICOM", outside)]:
            with self.subTest(planted=planted.name):
                moved = self.dir / f"moved_{planted.name}"
                planted.rename(moved)
                planted.symlink_to(target)
                try:
                    self.assertRefused(study, [planted.name], [outside / "keep.nii"])
                finally:
                    planted.unlink()
                    moved.rename(planted)
        self.assertEqual(run_quorvane("demo", study).returncode, 0)


if __name__ == "__main__":
    main()

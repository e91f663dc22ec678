#!/usr/bin/python3
"""quorvane seg end to end: label maps written as DICOM Segmentation objects, read back with pydicom and
numpy alone. Every frame must equal the label map at the pixel centres of its source slice (found
through its Derivation Image Sequence, placed by nibabel's affine, never by Quorvane's code), every
segment and slice that holds a label must have its frame and no other frame may exist; dciodvfy must
report no error; refusals write nothing.

Run: /usr/bin/python3 test_seg.py QUORVANE_BINARY SOURCE_DIR
"""
import itertools
import json
import os
import sys
import warnings
from pathlib import Path

import nibabel as nib
import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from convert_checks import (TempFolderCase, dciodvfy_errors, have_tool, main, nifti_on_dicom_grid,  # noqa: E402
                            run_quorvane, tree_hashes)

SEGMENTATION_STORAGE = "1.2.840.10008.5.1.4.1.1.66.4"
CT_IMAGE_STORAGE = "1.2.840.10008.5.1.4.1.1.2"

# Every axis order and direction: which output axis each file axis goes to, and its sign.
ALL_ORDERS = [np.array([[axis, sign] for axis, sign in zip(perm, signs)])
              for perm in itertools.permutations(range(3)) for signs in itertools.product((1, -1), repeat=3)]


def write_series(folder, rows, columns, slices, orientation=(1, 0, 0, 0, 1, 0), spacing=(0.7, 0.9),
                 step=2.5, origin=(-40.0, -30.0, 10.0), shuffle=True):
    """A CT series of `slices` files of rows x columns, Instance Numbers against the slice order when
    shuffled; returns the datasets in slice order (position along the normal)."""
    folder.mkdir(parents=True)
    row_dir, col_dir = np.array(orientation[:3], float), np.array(orientation[3:], float)
    normal = np.cross(row_dir, col_dir)
    study, series, frame = generate_uid(), generate_uid(), generate_uid()
    datasets = []
    for k in range(slices):
        ds = Dataset()
        ds.file_meta = FileMetaDataset()
        ds.file_meta.MediaStorageSOPClassUID = CT_IMAGE_STORAGE
        ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
        ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
        ds.SOPClassUID = CT_IMAGE_STORAGE
        ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
        ds.PatientName, ds.PatientID, ds.PatientBirthDate, ds.PatientSex = "Seg^Test", "SEG01", "19700101", "O"
        ds.StudyInstanceUID, ds.SeriesInstanceUID, ds.FrameOfReferenceUID = study, series, frame
        ds.StudyDate, ds.StudyTime, ds.StudyID, ds.AccessionNumber = "20240101", "120000", "1", "A1"
        ds.ReferringPhysicianName = ""
        ds.Modality, ds.SeriesNumber, ds.Manufacturer = "CT", 3, "Test"
        ds.InstanceNumber = slices - k if shuffle else k + 1
        ds.PositionReferenceIndicator = ""
        ds.ImageType = ["ORIGINAL", "PRIMARY", "AXIAL"]
        ds.ImagePositionPatient = [f"{v:.4f}" for v in np.array(origin) + k * step * normal]
        ds.ImageOrientationPatient = [f"{v:.6f}" for v in orientation]
        ds.PixelSpacing = [f"{v}" for v in spacing]
        ds.SliceThickness = f"{step}"
        ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
        ds.Rows, ds.Columns = rows, columns
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
        ds.RescaleIntercept, ds.RescaleSlope, ds.RescaleType = "-1024", "1", "HU"
        ds.KVP, ds.AcquisitionNumber = "120", 1
        ds.PixelData = (np.arange(rows * columns, dtype=np.uint16) % 4096).tobytes()
        ds.save_as(str(folder / f"IM{k:03d}.dcm"), write_like_original=False)
        datasets.append(ds)
    return datasets


def grid_affine(datasets):
    """The RAS affine of a volume whose voxel (i, j, k) is column i, row j of slice k."""
    first, second = datasets[0], datasets[min(1, len(datasets) - 1)]
    orientation = np.array([float(v) for v in first.ImageOrientationPatient])
    row_spacing, column_spacing = (float(v) for v in first.PixelSpacing)
    p0 = np.array([float(v) for v in first.ImagePositionPatient])
    p1 = np.array([float(v) for v in second.ImagePositionPatient])
    step = p1 - p0 if len(datasets) > 1 else np.cross(orientation[:3], orientation[3:]) * 2.5
    lps = np.eye(4)
    lps[:3, 0] = orientation[:3] * column_spacing
    lps[:3, 1] = orientation[3:] * row_spacing
    lps[:3, 2] = step
    lps[:3, 3] = p0
    return np.diag([-1, -1, 1, 1]) @ lps


def label_volume(datasets, labels, seed, empty_slices=()):
    """Labels 0..labels on the grid, [column, row, slice], each label present somewhere; the slices in
    empty_slices hold 0 only."""
    rng = np.random.default_rng(seed)
    rows, columns = datasets[0].Rows, datasets[0].Columns
    volume = rng.integers(0, labels + 1, size=(columns, rows, len(datasets))).astype(np.int16)
    volume[volume == 0] = 0
    for label in range(1, labels + 1):  # every label somewhere, even in tiny volumes
        volume.flat[(label * 7919) % volume.size] = label
    for k in empty_slices:
        volume[:, :, k] = 0
    return volume


def save_label_map(path, volume, affine, dtype=np.int16):
    image = nib.Nifti1Image(volume.astype(dtype), affine)
    image.set_qform(affine, code=1)
    image.set_sform(affine, code=1)
    nib.save(image, str(path))
    return path


def read_frames(path):
    """The object's frames as (segment number, source SOP Instance UID, rows x columns bool array)."""
    ds = pydicom.dcmread(str(path))
    rows, columns, count = ds.Rows, ds.Columns, int(ds.NumberOfFrames)
    bits = np.unpackbits(np.frombuffer(ds.PixelData, dtype=np.uint8), bitorder="little")
    assert len(ds.PixelData) == (rows * columns * count + 7) // 8 + ((rows * columns * count + 7) // 8) % 2
    frames = []
    for f, item in enumerate(ds.PerFrameFunctionalGroupsSequence):
        segment = int(item.SegmentIdentificationSequence[0].ReferencedSegmentNumber)
        source = item.DerivationImageSequence[0].SourceImageSequence[0].ReferencedSOPInstanceUID
        pixels = bits[f * rows * columns:(f + 1) * rows * columns].reshape(rows, columns).astype(bool)
        frames.append((segment, source, pixels, item))
    return ds, frames


class SegCase(TempFolderCase):
    def seg(self, *args, env_extra=None):
        def inputs():
            return {p: h for p, h in tree_hashes(self.dir).items() if "/SEG/" not in p}
        before = inputs()
        result = run_quorvane("seg", *args, env_extra=env_extra)
        after = inputs()
        self.assertEqual({p: h for p, h in after.items() if p in before}, before, "an input file was changed")
        return result

    def assertRoundTrip(self, seg_path, label_map, datasets, label_values=None):
        """Every frame equals the label map at its source slice's pixel centres; every (label, slice)
        that holds the label has exactly one frame."""
        expected = nifti_on_dicom_grid(nib.load(str(label_map)), datasets)  # [slice][row][column]
        ds, frames = read_frames(seg_path)
        present = sorted({int(v) for v in np.unique(expected) if v != 0})
        numbers = {int(item.SegmentNumber): item for item in ds.SegmentSequence}
        self.assertEqual(sorted(numbers), list(range(1, len(present) + 1)))
        by_uid = {d.SOPInstanceUID: k for k, d in enumerate(datasets)}
        seen = set()
        for segment, source, pixels, item in frames:
            label = present[segment - 1]
            k = by_uid[source]
            self.assertNotIn((segment, k), seen, "two frames of one segment and slice")
            seen.add((segment, k))
            np.testing.assert_array_equal(pixels, expected[k] == label, f"segment {segment} slice {k}")
            self.assertEqual([float(v) for v in item.PlanePositionSequence[0].ImagePositionPatient],
                             [float(v) for v in datasets[k].ImagePositionPatient])
        wanted = {(n + 1, k) for n, label in enumerate(present) for k in range(len(datasets))
                  if (expected[k] == label).any()}
        self.assertEqual(seen, wanted, "frames missing or frames of empty slices")
        if label_values is not None:
            self.assertEqual(present, label_values)
        return ds


class RoundTrip(SegCase):
    def test_sizes_not_a_multiple_of_8_pack_exactly(self):
        # Frames of 35, 13 and 91 pixels leave 3, 5 and 3 bits over a byte; 229 x 230 leaves 6.
        for rows, columns, slices in ((5, 7, 3), (13, 1, 4), (13, 7, 5), (229, 230, 2)):
            with self.subTest(size=f"{rows} x {columns}"):
                folder = self.dir / f"s{rows}x{columns}"
                datasets = write_series(folder, rows, columns, slices)
                volume = label_volume(datasets, 3, seed=rows * columns)
                label_map = save_label_map(self.dir / f"l{rows}x{columns}.nii", volume, grid_affine(datasets))
                out = self.dir / f"seg{rows}x{columns}.dcm"
                result = self.seg("--nifti", label_map, "--output", out, folder)
                self.assertRunOk(result)
                self.assertRoundTrip(out, label_map, datasets)
                if have_tool("dciodvfy"):
                    self.assertEqual(dciodvfy_errors(out), set())

    def test_one_three_and_twenty_labels_with_empty_slices_omitted(self):
        folder = self.dir / "series"
        datasets = write_series(folder, 11, 9, 6, orientation=(0, 1, 0, 0, 0, -1))  # sagittal, non-square
        for labels in (1, 3, 20):
            with self.subTest(labels=labels):
                volume = label_volume(datasets, labels, seed=labels, empty_slices=(1, 4))
                label_map = save_label_map(self.dir / f"l{labels}.nii.gz", volume, grid_affine(datasets))
                out = self.dir / f"seg{labels}.dcm"
                result = self.seg("--nifti", label_map, "--output", out, folder)
                self.assertRunOk(result)
                ds = self.assertRoundTrip(out, label_map, datasets, list(range(1, labels + 1)))
                sources = {item.DerivationImageSequence[0].SourceImageSequence[0].ReferencedSOPInstanceUID
                           for item in ds.PerFrameFunctionalGroupsSequence}
                self.assertFalse(sources & {datasets[1].SOPInstanceUID, datasets[4].SOPInstanceUID})
                self.assertIn(f"Segments: {labels} (", result.stdout)

    def test_every_axis_order_lands_on_its_slice(self):
        folder = self.dir / "series"
        datasets = write_series(folder, 6, 5, 4, orientation=(1, 0, 0, 0, 0.8, -0.6))  # oblique
        volume = label_volume(datasets, 3, seed=48, empty_slices=(2,))
        reference = nib.Nifti1Image(volume, grid_affine(datasets))
        for n, order in enumerate(ALL_ORDERS):
            oriented = reference.as_reoriented(order)
            with self.subTest(order="".join(nib.aff2axcodes(oriented.affine))):
                label_map = save_label_map(self.dir / f"o{n}.nii", np.asanyarray(oriented.dataobj),
                                           oriented.affine, np.uint8 if n % 2 else np.float32)
                out = self.dir / f"o{n}.dcm"
                result = self.seg("--nifti", label_map, "--output", out, folder)
                self.assertRunOk(result)
                self.assertRoundTrip(out, label_map, datasets, [1, 2, 3])


class TheObject(SegCase):
    def setUp(self):
        super().setUp()
        self.folder = self.dir / "study" / "ct"
        self.datasets = write_series(self.folder, 13, 7, 5)
        volume = label_volume(self.datasets, 2, seed=5, empty_slices=(0,))
        self.label_map = save_label_map(self.dir / "labels.nii.gz", volume, grid_affine(self.datasets))

    def test_beside_the_series_with_its_references_and_labels(self):
        labels = self.dir / "labels.json"
        labels.write_text(json.dumps({
            "1": {"name": "Liver", "color": [221, 130, 101],
                  "category": {"code": "123037004", "scheme": "SCT", "meaning": "Anatomical Structure"},
                  "type": {"code": "10200004", "scheme": "SCT", "meaning": "Liver"},
                  "algorithm": {"type": "AUTOMATIC", "name": "TestNet"}},
            "7": "Not present"}))
        result = self.seg("--nifti", self.label_map, "--labels", labels, "--series-description", "Organs",
                          "--uid-root", "1.2.826.0.1.3680043.10.999.", self.folder)
        self.assertRunOk(result)
        out = self.folder / "SEG" / "Segmentation_53.dcm"
        self.assertEqual(sorted(p.name for p in (self.folder / "SEG").iterdir()), [out.name])
        self.assertIn("Segments: 2 (1 Liver, 2 Segment 2)", result.stdout)
        self.assertIn(f"Wrote {self.folder}/SEG/Segmentation_53.dcm: 2 segments,", result.stdout)
        self.assertIn("label 7 of", result.stderr)
        ds = self.assertRoundTrip(out, self.label_map, self.datasets)
        source = self.datasets[0]
        self.assertEqual(ds.SOPClassUID, SEGMENTATION_STORAGE)
        self.assertEqual(ds.file_meta.MediaStorageSOPClassUID, SEGMENTATION_STORAGE)
        self.assertEqual((ds.Modality, ds.SegmentationType, ds.BitsAllocated), ("SEG", "BINARY", 1))
        for keyword in ("PatientName", "PatientID", "StudyInstanceUID", "FrameOfReferenceUID", "StudyDate"):
            self.assertEqual(ds.get(keyword), source.get(keyword), keyword)
        self.assertEqual((int(ds.SeriesNumber), ds.SeriesDescription), (53, "Organs"))
        for uid in (ds.SeriesInstanceUID, ds.SOPInstanceUID):
            self.assertTrue(uid.startswith("1.2.826.0.1.3680043.10.999."), uid)
            self.assertLessEqual(len(uid), 64)
        self.assertNotEqual(ds.SeriesInstanceUID, source.SeriesInstanceUID)
        referenced = ds.ReferencedSeriesSequence[0]
        self.assertEqual(referenced.SeriesInstanceUID, source.SeriesInstanceUID)
        self.assertEqual(sorted(i.ReferencedSOPInstanceUID for i in referenced.ReferencedInstanceSequence),
                         sorted(d.SOPInstanceUID for d in self.datasets))
        liver, other = ds.SegmentSequence
        self.assertEqual((liver.SegmentLabel, liver.SegmentAlgorithmType, liver.SegmentAlgorithmName),
                         ("Liver", "AUTOMATIC", "TestNet"))
        self.assertEqual(liver.SegmentedPropertyTypeCodeSequence[0].CodeValue, "10200004")
        self.assertEqual((other.SegmentLabel, other.SegmentedPropertyTypeCodeSequence[0].CodeValue,
                          other.SegmentedPropertyCategoryCodeSequence[0].CodeValue),
                         ("Segment 2", "85756007", "91723000"))
        self.assertNotEqual(list(liver.RecommendedDisplayCIELabValue), list(other.RecommendedDisplayCIELabValue))
        shared = ds.SharedFunctionalGroupsSequence[0]
        self.assertEqual([float(v) for v in shared.PlaneOrientationSequence[0].ImageOrientationPatient],
                         [float(v) for v in source.ImageOrientationPatient])
        self.assertEqual([float(v) for v in shared.PixelMeasuresSequence[0].PixelSpacing], [0.7, 0.9])
        for item in ds.PerFrameFunctionalGroupsSequence:
            values = list(item.FrameContentSequence[0].DimensionIndexValues)
            self.assertEqual(values[0], item.SegmentIdentificationSequence[0].ReferencedSegmentNumber)
            derivation = item.DerivationImageSequence[0].SourceImageSequence[0]
            self.assertEqual(derivation.ReferencedSOPClassUID, CT_IMAGE_STORAGE)
        if have_tool("dciodvfy"):
            self.assertEqual(dciodvfy_errors(out), set())

    def test_a_second_run_replaces_its_file_and_a_link_is_refused(self):
        self.assertRunOk(self.seg("--nifti", self.label_map, "--series-number", "9", self.folder))
        first_object = pydicom.dcmread(str(self.folder / "SEG" / "Segmentation_9.dcm"))
        self.assertEqual((int(first_object.SeriesNumber), first_object.SeriesDescription), (9, "Segmentation"))
        self.assertTrue(first_object.SeriesInstanceUID.startswith("2.25."), first_object.SeriesInstanceUID)
        first = first_object.SOPInstanceUID
        self.assertRunOk(self.seg("--nifti", self.label_map, "--series-number", "9", self.folder))
        self.assertEqual(sorted(p.name for p in (self.folder / "SEG").iterdir()), ["Segmentation_9.dcm"])
        self.assertNotEqual(pydicom.dcmread(str(self.folder / "SEG" / "Segmentation_9.dcm")).SOPInstanceUID,
                            first)
        elsewhere = self.dir / "elsewhere"
        elsewhere.mkdir()
        (self.folder / "SEG" / "Segmentation_9.dcm").unlink()
        (self.folder / "SEG").rmdir()
        (self.folder / "SEG").symlink_to(elsewhere)
        result = self.seg("--nifti", self.label_map, self.folder)
        self.assertEqual(result.returncode, 1)
        self.assertIn("is a link", result.stderr)
        self.assertEqual(list(elsewhere.iterdir()), [])

    def test_decimal_texts_longer_than_sixteen_characters_go_in_to_the_precision_that_fits(self):
        folder = self.dir / "ct"
        datasets = write_series(folder, 8, 6, 3, origin=(-123.45678901234567, -30.5, 10.0), shuffle=False)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # pydicom warns of the lengths, as intended
            for k, ds in enumerate(datasets):
                ds.ImagePositionPatient = ["-123.45678901234567", "-30.500000000000001", f"{10 + 2.5 * k:.15f}"]
                ds.ImageOrientationPatient = ["1.0000000000000000", "0.0000000000000000", "0.0000000000000000",
                                              "0.0000000000000000", "1.0000000000000000", "0.0000000000000000"]
                ds.save_as(str(folder / f"IM{k:03d}.dcm"), write_like_original=False)
        volume = label_volume(datasets, 1, seed=9)
        label_map = save_label_map(self.dir / "labels.nii", volume, grid_affine(datasets))
        out = self.dir / "seg.dcm"
        self.assertRunOk(self.seg("--nifti", label_map, "--output", out, folder))
        ds, frames = read_frames(out)
        self.assertEqual(len(frames), 3)
        by_uid = {d.SOPInstanceUID: d for d in datasets}
        texts = list(ds.SharedFunctionalGroupsSequence[0].PlaneOrientationSequence[0].ImageOrientationPatient)
        for _, source, _, item in frames:
            position = item.PlanePositionSequence[0].ImagePositionPatient
            texts += list(position)
            np.testing.assert_allclose([float(v) for v in position],
                                       [float(v) for v in by_uid[source].ImagePositionPatient], rtol=1e-13)
        self.assertIn("-123.45678901235", [str(t) for t in texts])
        self.assertTrue(all(len(str(t)) <= 16 for t in texts), texts)
        if have_tool("dciodvfy"):
            self.assertEqual(dciodvfy_errors(out), set())


class Refusals(SegCase):
    def setUp(self):
        super().setUp()
        self.folder = self.dir / "ct"
        self.datasets = write_series(self.folder, 8, 6, 4)
        self.affine = grid_affine(self.datasets)
        self.volume = label_volume(self.datasets, 2, seed=1)

    def label_map(self, name, volume=None, affine=None, dtype=np.int16):
        return save_label_map(self.dir / name, self.volume if volume is None else volume,
                              self.affine if affine is None else affine, dtype)

    def test_what_is_refused_writes_nothing(self):
        fractions = self.volume.astype(np.float32)
        fractions[2, 3, 1] = 1.5
        shifted = self.affine.copy()
        shifted[:3, 3] += self.affine[:3, :3] @ [0.5, 0, 0]
        four_d = np.stack([self.volume, self.volume], axis=-1)
        (self.dir / "bad.json").write_text('{"1": {"colour": [300, 0, 0]}}')
        (self.dir / "broken.json").write_text('{"1": ')
        (self.dir / "umlaut.json").write_text('{"1": "Leber \u00fc"}', encoding="utf-8")
        cases = [
            ("a fraction", [self.label_map("f.nii", fractions, dtype=np.float32)], 1,
             "is not a label map: in slice 3 (" + str(self.folder / "IM001.dcm") + ") 1.5 is not a whole number"),
            ("negative", [self.label_map("n.nii", -self.volume)], 1, "-2 is beyond the label values 0 to 65535"),
            ("all zero", [self.label_map("z.nii", np.zeros_like(self.volume))], 1, "holds no label"),
            ("off the grid", [self.label_map("s.nii", affine=shifted)], 1, "not on the DICOM series' grid (largest distance 0.45 mm"),
            ("another size", [self.label_map("w.nii", self.volume[:-1])], 1, ""),
            ("4-D without a choice", [self.label_map("4d.nii", four_d)], 1,
             "holds 2 volumes: choose the label map with --nifti-volume T"),
            ("a bad colour", [self.label_map("c.nii"), "--labels", self.dir / "bad.json"], 1,
             "label 1 \"colour\": must be [R, G, B]"),
            ("broken JSON", [self.label_map("j.nii"), "--labels", self.dir / "broken.json"], 1, "not JSON"),
            ("a name beyond the series' characters", [self.label_map("u.nii"), "--labels", self.dir / "umlaut.json"],
             1, "label 1: \"name\" holds characters beyond ASCII"),
            ("a description beyond ASCII", [self.label_map("d.nii"), "--series-description", "Leber \u00fc"], 2,
             "--series-description holds characters beyond ASCII"),
            ("no labels file", [self.label_map("m.nii"), "--labels", self.dir / "missing.json"], 1,
             "cannot be read"),
            ("no label map", [], 2, "no label map given"),
            ("a template as the output", [self.label_map("t.nii"), "--output", self.folder / "IM002.dcm"], 1,
             f"{self.folder / 'IM002.dcm'} is one of the inputs"),
            ("the label map as the output", [self.label_map("o.nii"), "--output", self.dir / "o.nii"], 1,
             "is one of the inputs"),
        ]
        for name, args, status, message in cases:
            with self.subTest(name):
                nifti = ["--nifti", args[0], *args[1:]] if args else []
                result = self.seg(*nifti, self.folder)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                self.assertIn(message, result.stderr)
                self.assertTrue(result.stderr.startswith("quorvane seg: "), result.stderr)
                self.assertFalse((self.folder / "SEG").exists(), "something was written")

    def test_a_series_that_cannot_take_the_label_map_writes_nothing(self):
        label_map = self.label_map("l.nii")
        twice = self.dir / "twice"
        write_series(twice, 8, 6, 4)
        copy = pydicom.dcmread(str(twice / "IM001.dcm"))
        copy.SOPInstanceUID = copy.file_meta.MediaStorageSOPInstanceUID = generate_uid()
        copy.InstanceNumber = 9
        copy.save_as(str(twice / "IM001b.dcm"))
        unplaced = self.dir / "unplaced"
        write_series(unplaced, 8, 6, 4)
        damaged = pydicom.dcmread(str(unplaced / "IM002.dcm"))
        del damaged.ImagePositionPatient
        damaged.save_as(str(unplaced / "IM002.dcm"))
        cases = [
            ("two files at one place", twice, "IM001b.dcm"),
            ("a file without position", unplaced,
             "the DICOM series has no usable geometry (no readable Image Position (Patient): "
             + str(unplaced / "IM002.dcm")),
        ]
        for name, folder, message in cases:
            with self.subTest(name):
                result = self.seg("--nifti", label_map, folder)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertFalse((folder / "SEG").exists(), "something was written")

    def test_a_chosen_volume_of_a_4d_label_map_is_written(self):
        other = np.where(self.volume > 0, 3, 0).astype(np.int16)
        label_map = self.label_map("4d.nii", np.stack([self.volume, other], axis=-1))
        out = self.dir / "v2.dcm"
        self.assertRunOk(self.seg("--nifti", label_map, "--nifti-volume", "2", "--output", out, self.folder))
        self.assertRoundTrip(out, self.label_map("v2.nii", other), self.datasets, [3])


class NothingLost(SegCase):
    """Labels that no slice of the series takes are never dropped without a word."""

    def test_a_skipped_slice_is_refused_and_labels_beyond_the_series_are_named(self):
        folder = self.dir / "ct"
        datasets = write_series(folder, 8, 6, 4, shuffle=False)
        compressed = pydicom.dcmread(str(folder / "IM000.dcm"))
        compressed.file_meta.TransferSyntaxUID = "1.2.840.10008.1.2.4.70"
        compressed.PixelData = pydicom.encaps.encapsulate([b"\0" * 96])
        compressed.save_as(str(folder / "IM000.dcm"))
        # Six slices on the series' grid: label 1 on the skipped file's slice only, 2 on the others, and 5
        # and 6 on two slices beyond the series.
        volume = np.zeros((6, 8, 6), np.int16)
        volume[1:3, 2:5, 0] = 1
        volume[2:4, 1:6, 1:4] = 2
        volume[0, 0, 4], volume[5, 7, 5] = 5, 6
        label_map = save_label_map(self.dir / "labels.nii", volume, grid_affine(datasets))
        skipped = (f"slice 1 of the volume has no usable template ({folder / 'IM000.dcm'}: JPEG Lossless: no JPEG "
                   "code stream: the frame starts with 00 00, not FF D8)")

        refused = self.seg("--nifti", label_map, folder)
        self.assertEqual(refused.returncode, 1, refused.stdout + refused.stderr)
        self.assertIn(f"quorvane seg: nothing written: {skipped}; --allow-partial writes the other 3\n",
                      refused.stderr)
        self.assertFalse((folder / "SEG").exists(), "something was written")

        allowed = self.seg("--allow-partial", "--nifti", label_map, folder)
        self.assertRunOk(allowed)
        self.assertIn(f"quorvane seg: Note: {skipped}: not written\n", allowed.stderr)
        self.assertIn("quorvane seg: Note: labels 1, 5 and 6 lie outside the series: not written\n", allowed.stderr)
        self.assertRoundTrip(folder / "SEG" / "Segmentation_53.dcm", label_map, datasets[1:], [2])


class Demo(SegCase):
    def test_the_demo_writes_the_segmentation_of_its_label_map(self):
        study = self.dir / "demo"
        result = run_quorvane("demo", "--quiet", study)
        self.assertRunOk(result)
        self.assertIn("Segments: 2 (1 Liver, 2 Lung)", result.stdout)
        datasets = [pydicom.dcmread(str(p)) for p in (study / "dicom").glob("IM*.dcm")]
        # Series 51 is the demo's converted series beside it: the segmentation takes the next number.
        ds = self.assertRoundTrip(study / "dicom" / "SEG" / "Segmentation_52.dcm", study / "labels.nii", datasets,
                                  [1, 2])
        self.assertEqual([s.SegmentedPropertyTypeCodeSequence[0].CodeMeaning for s in ds.SegmentSequence],
                         ["Liver", "Lung"])
        # Not every slice holds both organs: the liver fades out towards the head, the lungs towards the feet.
        self.assertLess(len(ds.PerFrameFunctionalGroupsSequence), 2 * len(datasets))
        if have_tool("dciodvfy"):
            self.assertEqual(dciodvfy_errors(study / "dicom" / "SEG" / "Segmentation_52.dcm"), set())
        # A second demo takes its own files, segmentation included.
        self.assertRunOk(run_quorvane("demo", "--quiet", study))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Segmentation objects drawn and described, end to end: `render --seg` and `info` on a SEG made here
with pydicom (element by element, 1-bit frames packed by numpy), the pictures decoded with zlib alone.

Run: /usr/bin/python3 test_seg_view.py QUORVANE_BINARY SOURCE_DIR
"""
import os
import re
import sys
from pathlib import Path

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from convert_checks import PYDICOM_FILES, TempFolderCase, main, run_quorvane, sha256  # noqa: E402
from test_render import read_png_rgb  # noqa: E402

ROWS, COLUMNS, SLICES = 7, 13, 3  # frames of 91 bits: none starts on a byte boundary
SEG_CLASS = "1.2.840.10008.5.1.4.1.1.66.4"
ORIGIN = (-20.0, -30.0, 40.0)
GAP = 2.5


def srgb_of_dicom_lab(lab):
    """CIELab (DICOM's 0..65535 scale, D65 white) to sRGB 0..255, worked out here."""
    L, a, b = lab[0] * 100 / 65535, lab[1] * 255 / 65535 - 128, lab[2] * 255 / 65535 - 128
    fy = (L + 16) / 116
    fx, fz = fy + a / 500, fy - b / 200
    inv = lambda t: t ** 3 if t ** 3 > 0.008856 else (t - 16 / 116) / 7.787  # noqa: E731
    x, y, z = 0.950456 * inv(fx), inv(fy), 1.088754 * inv(fz)
    linear = np.array([[3.2404542, -1.5371385, -0.4985314], [-0.9692660, 1.8760108, 0.0415560],
                       [0.0556434, -0.2040259, 1.0572252]]) @ np.array([x, y, z])
    gamma = [12.92 * c if c <= 0.0031308 else 1.055 * c ** (1 / 2.4) - 0.055 for c in linear]
    return [round(min(max(c, 0.0), 1.0) * 255) for c in gamma]


def mask(cells):
    """A ROWS x COLUMNS mask with the given (row, column) pixels set."""
    m = np.zeros((ROWS, COLUMNS), dtype=np.uint8)
    for r, c in cells:
        m[r, c] = 1
    return m


class SegViewCase(TempFolderCase):
    def write_series(self):
        """Three 13 x 7 MR slices, Instance Numbers 1..3, one series; returns their datasets."""
        source = PYDICOM_FILES / "MR_small.dcm"
        self.source_hashes.setdefault(str(source), sha256(source))
        folder = self.dir / "series"
        folder.mkdir()
        datasets = []
        for k in range(SLICES):
            ds = pydicom.dcmread(str(source))
            ds.InstanceNumber = k + 1
            ds.Rows, ds.Columns = ROWS, COLUMNS
            ds.PixelSpacing = ["0.8", "0.8"]
            ds.ImageOrientationPatient = ["1", "0", "0", "0", "1", "0"]
            ds.ImagePositionPatient = [f"{ORIGIN[0]:.1f}", f"{ORIGIN[1]:.1f}", f"{ORIGIN[2] + GAP * k:.1f}"]
            ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = f"1.2.826.0.1.3680043.8.498.{k + 100}"
            ds.PixelData = (np.arange(ROWS * COLUMNS, dtype="<i2") % 40 + 5 * k).tobytes()
            ds.save_as(str(folder / f"IM{k + 1}"), write_like_original=False)
            datasets.append(ds)
        self.series_folder = folder
        return datasets

    def write_seg(self, name, series, segments, frames, referenced_series=None, cut=0):
        """segments: (number, label, CIELab or None); frames: (segment, slice, mask, named) where `named`
        says whether the frame names its source image (else it is placed by position alone)."""
        ds = Dataset()
        ds.file_meta = FileMetaDataset()
        ds.file_meta.MediaStorageSOPClassUID = SEG_CLASS
        ds.file_meta.MediaStorageSOPInstanceUID = "1.2.826.0.1.3680043.8.498.900"
        ds.file_meta.TransferSyntaxUID = pydicom.uid.ExplicitVRLittleEndian
        ds.is_little_endian, ds.is_implicit_VR = True, False
        ds.SOPClassUID, ds.SOPInstanceUID = SEG_CLASS, "1.2.826.0.1.3680043.8.498.900"
        ds.Modality = "SEG"
        ds.StudyInstanceUID = series[0].StudyInstanceUID
        ds.SeriesInstanceUID = "1.2.826.0.1.3680043.8.498.901"
        ds.FrameOfReferenceUID = "1.2.826.0.1.3680043.8.498.902"
        ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
        ds.Rows, ds.Columns, ds.NumberOfFrames = ROWS, COLUMNS, len(frames)
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 1, 1, 0, 0
        ds.SegmentationType = "BINARY"
        items = []
        for number, label, lab in segments:
            item = Dataset()
            item.SegmentNumber, item.SegmentLabel = number, label
            item.SegmentAlgorithmType = "MANUAL"
            if lab:
                item.RecommendedDisplayCIELabValue = list(lab)
            items.append(item)
        ds.SegmentSequence = Sequence(items)
        referenced = Dataset()
        referenced.SeriesInstanceUID = referenced_series or series[0].SeriesInstanceUID
        ds.ReferencedSeriesSequence = Sequence([referenced])
        shared = Dataset()
        orientation = Dataset()
        orientation.ImageOrientationPatient = ["1", "0", "0", "0", "1", "0"]
        shared.PlaneOrientationSequence = Sequence([orientation])
        ds.SharedFunctionalGroupsSequence = Sequence([shared])
        per_frame = []
        for segment, k, _, named in frames:
            group = Dataset()
            ident = Dataset()
            ident.ReferencedSegmentNumber = segment
            group.SegmentIdentificationSequence = Sequence([ident])
            plane = Dataset()
            plane.ImagePositionPatient = list(series[k].ImagePositionPatient)
            group.PlanePositionSequence = Sequence([plane])
            if named:
                source = Dataset()
                source.ReferencedSOPClassUID = series[k].SOPClassUID
                source.ReferencedSOPInstanceUID = series[k].SOPInstanceUID
                derivation = Dataset()
                derivation.SourceImageSequence = Sequence([source])
                group.DerivationImageSequence = Sequence([derivation])
            per_frame.append(group)
        ds.PerFrameFunctionalGroupsSequence = Sequence(per_frame)
        bits = np.concatenate([m.ravel() for _, _, m, _ in frames])
        packed = np.packbits(bits, bitorder="little").tobytes()
        packed = packed[:len(packed) - cut] if cut else packed
        ds.PixelData = packed + (b"\0" if len(packed) % 2 else b"")
        ds["PixelData"].VR = "OB"
        path = self.dir / name
        ds.save_as(str(path), write_like_original=False)
        return path

    def standard_seg(self, series, **kwargs):
        """Segment 1 (red) on slices 1 and 3, segment 2 (no colour) on slice 1 by position only."""
        red_lab = (34891, 53480, 50167)
        liver = mask([(r, c) for r in range(1, 5) for c in range(2, 9)])  # crosses byte boundaries
        spleen = mask([(0, 0), (6, 12), (3, 10), (3, 11)])
        last = mask([(r, r + 3) for r in range(ROWS)])
        frames = [(1, 0, liver, True), (2, 0, spleen, False), (1, 2, last, True)]
        return self.write_seg("seg.dcm", series, [(1, "Liver", red_lab), (2, "Spleen", None)], frames,
                              **kwargs), frames

    def render(self, name, *extra):
        out = self.dir / name
        result = run_quorvane("render", "--dicom", self.series_folder, *extra, "-o", out)
        return result, out

    def info_colours(self, seg):
        result = run_quorvane("info", seg)
        self.assertRunOk(result)
        return {int(n): [int(v) for v in rgb.split(",")]
                for n, rgb in re.findall(r"^Segment (\d+): .*colour (\d+,\d+,\d+)", result.stdout, re.M)}


def view_mask(m):
    """The 512 x 512 view of a stored-image mask: padded into the 13 x 13 square slice (3 rows above),
    sampled with the 32-bit scale as the view samples voxels."""
    square = np.zeros((COLUMNS, COLUMNS), dtype=np.uint8)
    pad = (COLUMNS - ROWS) // 2
    square[pad:pad + ROWS, :] = m
    scale = np.float32(512 / COLUMNS)
    index = np.floor(np.arange(512) / np.float64(scale)).astype(int)
    return square[np.ix_(index, index)].astype(bool)


class RenderSegTest(SegViewCase):
    def test_segments_are_drawn_half_over_the_slice_they_lie_on(self):
        series = self.write_series()
        seg, frames = self.standard_seg(series)
        colours = self.info_colours(seg)
        self.assertEqual(len(colours), 2)
        for got, want in zip(colours[1], srgb_of_dicom_lab((34891, 53480, 50167))):
            self.assertLessEqual(abs(got - want), 2, colours)
        for k in range(SLICES):
            with self.subTest(slice=k + 1):
                result, with_seg = self.render(f"seg{k}.png", "--seg", seg, "--slice", k + 1)
                self.assertRunOk(result)
                self.assertIn("Segmentation: 2 segments, 3 frames", result.stdout)
                plain_result, plain = self.render(f"plain{k}.png", "--slice", k + 1)
                self.assertRunOk(plain_result)
                shown = read_png_rgb(with_seg).astype(int)
                expected = read_png_rgb(plain).astype(int)
                for segment, on, m, _ in frames:  # in the file's segment order, each over the last
                    if on != k:
                        continue
                    covered = view_mask(m)
                    covered[:, 256] = False  # the centre line is drawn over everything
                    blended = (expected + np.array(colours[segment]) + 1) // 2
                    expected = np.where(covered[:, :, None], blended, expected)
                self.assertTrue(np.array_equal(shown, expected),
                                f"{np.count_nonzero((shown != expected).any(axis=2))} pixels differ")
                if k == 1:
                    self.assertTrue(np.array_equal(shown, read_png_rgb(plain)), "a slice without frames changed")

    def test_a_segmentation_of_another_series_is_refused(self):
        series = self.write_series()
        seg, _ = self.standard_seg(series, referenced_series="1.2.3.999")
        result, out = self.render("other.png", "--seg", seg)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.splitlines(),
                         [f"quorvane render: the segmentation references series 1.2.3.999, not this series "
                          f"({series[0].SeriesInstanceUID})"])
        self.assertFalse(out.exists())

    def test_a_cut_segmentation_is_refused_in_one_line(self):
        series = self.write_series()
        seg, _ = self.standard_seg(series, cut=2)
        result, out = self.render("cut.png", "--seg", seg)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.splitlines(),
                         [f"quorvane render: {seg}: its pixel data hold 34 bytes, its 3 frames of 13 x 7 need 35"])
        self.assertFalse(out.exists())
        info = run_quorvane("info", seg)
        self.assertEqual(info.returncode, 1)
        self.assertEqual(len(info.stderr.splitlines()), 1)

    def test_seg_needs_the_dicom_series(self):
        result = run_quorvane("render", "--seg", "seg.dcm", "-o", self.dir / "x.png")
        self.assertEqual(result.returncode, 2)
        self.assertIn("--seg is drawn over its series: give --dicom FILE...", result.stderr)


class InfoSegTest(SegViewCase):
    def test_info_names_segments_frames_and_the_referenced_series(self):
        series = self.write_series()
        seg, _ = self.standard_seg(series)
        result = run_quorvane("info", seg, self.series_folder / "IM1")
        self.assertRunOk(result)
        first = result.stdout.split("\n\n")[0].splitlines()
        red = ",".join(map(str, self.info_colours(seg)[1]))
        self.assertEqual(first, [
            f"File: {seg}",
            "Segmentation: 2 segments, 3 frames of 7 rows x 13 columns, binary",
            f"Segment 1: Liver (2 frames, colour {red})",
            "Segment 2: Spleen (1 frame, colour 60,180,75, default)",
            f"Referenced Series: {series[0].SeriesInstanceUID}",
            "Conversion: not a template (a segmentation: render --seg and the window draw it over its series)",
        ])
        self.assertIn("Conversion: used as a template", result.stdout.split("\n\n")[1])


if __name__ == "__main__":
    main()

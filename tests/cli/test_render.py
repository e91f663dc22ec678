#!/usr/bin/python3
"""End-to-end tests of `quorvane render --nifti`, checked against nibabel's reading of the files.

The expected picture is worked out here from nibabel's voxels: each slice turned
upside down, nearest-lower sampling onto 512 x 512 with 32-bit scales, the window
ramp, and the blue centre line. The PNG is decoded with zlib alone.

Run: /usr/bin/python3 test_render.py QUORVANE_BINARY SOURCE_DIR
"""
import gzip
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib
from pathlib import Path

import nibabel as nib
import numpy as np

QUORVANE = sys.argv[1] if len(sys.argv) > 1 else "quorvane"
NIBABEL_DATA = Path(nib.__file__).parent / "tests" / "data"


def read_png_rgb(path):
    """Pixels of an 8-bit RGB, non-interlaced PNG as an array of rows x columns x 3."""
    data = Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, colour, interlace) == (8, 2, 0), "expected 8-bit RGB, not interlaced"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 3
    rows, prev = [], bytearray(stride)
    for r in range(height):
        kind, line = raw[r * (stride + 1)], bytearray(raw[r * (stride + 1) + 1:(r + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b = prev[i]
            c = prev[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return np.frombuffer(b"".join(rows), dtype=np.uint8).reshape(height, width, 3)


def expected_view(slice_xy, level, width):
    """The 512 x 512 RGB view of one slice given as nibabel's [x, y] values."""
    return expected_view_of_rows(slice_xy.T[::-1, :], level, width)  # file row 0 at the bottom


def expected_view_of_rows(shown, level, width):
    """The 512 x 512 RGB view of one slice given as [row, column], row 0 at the top."""
    rows, columns = shown.shape
    shown = shown.astype(np.float32)
    sx, sy = np.float32(512 / columns), np.float32(512 / rows)
    x = np.floor(np.arange(512) / np.float64(sx)).astype(int)
    y = np.floor(np.arange(512) / np.float64(sy)).astype(int)
    v = shown[np.ix_(y, x)].astype(np.float64)
    low = np.float32(level - int(width / 2))  # the division truncates toward zero
    with np.errstate(invalid="ignore", divide="ignore"):
        g = (v - np.float64(low)) / width * 256
    grey = np.where(np.isnan(g), 0, np.clip(np.trunc(np.nan_to_num(g, posinf=256, neginf=-1)), 0, 255))
    picture = np.repeat(grey.astype(np.uint8)[:, :, np.newaxis], 3, axis=2)
    picture[:, 256] = (0, 0, 255)
    return picture


def first_volume(path):
    data = np.asanyarray(nib.load(str(path)).dataobj, dtype=np.float64)
    while data.ndim > 3:
        data = data[..., 0]
    return data


def render(*args):
    return subprocess.run([QUORVANE, "render", *map(str, args)], capture_output=True, text=True)


class RenderNifti(unittest.TestCase):
    def setUp(self):
        self._temp = tempfile.TemporaryDirectory(prefix="qv_render_")
        self.dir = Path(self._temp.name)

    def tearDown(self):
        self._temp.cleanup()

    def assertPicture(self, png, expected):
        got = read_png_rgb(png)
        self.assertEqual(got.shape, (512, 512, 3))
        wrong = np.argwhere(np.any(got != expected, axis=2))
        self.assertEqual(len(wrong), 0, f"{len(wrong)} pixels differ, first at row, column {wrong[:3].tolist()}")

    def test_default_slice_and_window_after_the_load(self):
        # 128 x 96 x 24 x 2 compressed, with an extension. After the load the window
        # shows slice 11, not 12: the coupled DICOM view (12 slices) pulls it back.
        source = NIBABEL_DATA / "example4d.nii.gz"
        out = self.dir / "default.png"
        result = render("--nifti", source, "-o", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Matrix Z:24", result.stdout.splitlines())
        self.assertPicture(out, expected_view(first_volume(source)[:, :, 11], 20, 40))

    def test_slice_window_and_swap(self):
        cases = [  # file, options, slice index in the file, level, width
            ("example4d.nii.gz", ["--slice", 5, "--wl", 500, "--ww", 1000], 4, 500, 1000),
            ("example4d.nii.gz", ["--swap-si", "--slice", 5, "--wl", 300, "--ww", 601], 19, 300, 601),
            ("anatomical.nii", ["--slice", 25, "--wl", 60, "--ww", 120], 24, 60, 120),  # big-endian
            ("functional.nii", ["--slice", 2, "--wl", 3100, "--ww", -200], 1, 3100, -200),  # scaled, width < 0
            ("reoriented_anat_moved.nii", ["--slice", 1, "--wl", 0, "--ww", 3], 0, 0, 3),  # big-endian float
        ]
        for name, options, index, level, width in cases:
            with self.subTest(name=name, options=options):
                out = self.dir / "view.png"
                result = render("--nifti", NIBABEL_DATA / name, *options, "-o", out)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertPicture(out, expected_view(first_volume(NIBABEL_DATA / name)[:, :, index], level, width))

    def test_errors_print_one_line_and_fail(self):
        corrupt_gzip = self.dir / "broken.nii.gz"
        packed = gzip.compress((NIBABEL_DATA / "anatomical.nii").read_bytes())
        corrupt_gzip.write_bytes(packed[:40] + bytes(b ^ 0x55 for b in packed[40:200]) + packed[200:])
        anatomical = NIBABEL_DATA / "anatomical.nii"
        cases = [  # arguments, exit status, part of the message
            (["--nifti", self.dir / "missing.nii", "-o", self.dir / "x.png"], 1, "cannot open"),
            (["--nifti", NIBABEL_DATA / "nifti1.hdr", "-o", self.dir / "x.png"], 1, ".hdr/.img pair"),
            (["--nifti", corrupt_gzip, "-o", self.dir / "x.png"], 1, "compressed data is corrupt"),
            (["--nifti", anatomical, "--slice", 0, "-o", self.dir / "x.png"], 1, "slice 0 is outside 1..25"),
            (["--nifti", anatomical, "--slice", 26, "-o", self.dir / "x.png"], 1, "slice 26 is outside 1..25"),
            (["--nifti", anatomical, "--wl", "1.5", "-o", self.dir / "x.png"], 1, "1.5"),
            (["--nifti", anatomical, "-o", self.dir / "no" / "x.png"], 1, "cannot write"),
            (["--nifti", anatomical], 2, "-o OUT.png is required"),
            (["--nifti", anatomical, "--slice", "two", "-o", self.dir / "x.png"], 2, "--slice needs a whole number"),
            (["--nifti", anatomical, "--bogus", "-o", self.dir / "x.png"], 2, "unknown option '--bogus'"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                result = render(*args)
                self.assertEqual(result.returncode, status, result.stderr)
                first_line = result.stderr.splitlines()[0]
                self.assertTrue(first_line.startswith("quorvane render: "), result.stderr)
                self.assertIn(message, first_line)
                self.assertFalse((self.dir / "x.png").exists())


class RenderDicom(unittest.TestCase):
    """The DICOM view: rescaled stored values, rows as stored, non-square images centred."""

    def setUp(self):
        import pydicom
        self.pydicom = pydicom
        self.files = Path(pydicom.__file__).parent / "data" / "test_files"
        self._temp = tempfile.TemporaryDirectory(prefix="qv_render_dicom_")
        self.dir = Path(self._temp.name)

    def tearDown(self):
        self._temp.cleanup()

    def test_single_files_rescaled_and_windowed(self):
        for name, level, width in [("CT_small.dcm", 40, 400), ("MR_small.dcm", 600, 1200),
                                   ("MR_small_bigendian.dcm", 600, 1200)]:
            with self.subTest(name=name):
                ds = self.pydicom.dcmread(self.files / name)
                values = ds.pixel_array.astype(np.float64) * float(getattr(ds, "RescaleSlope", 1)) + \
                    float(getattr(ds, "RescaleIntercept", 0))
                out = self.dir / "dicom.png"
                result = render("--dicom", self.files / name, "--wl", level, "--ww", width, "-o", out)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("Matrix Z:1", result.stdout.splitlines())
                got = read_png_rgb(out)
                wrong = np.argwhere(np.any(got != expected_view_of_rows(values, level, width), axis=2))
                self.assertEqual(len(wrong), 0, f"{len(wrong)} pixels differ, first at {wrong[:3].tolist()}")

    def test_chosen_volume_and_slice_of_a_folder(self):
        # Four copies of CT_small with Instance Numbers 1..4, two interleaved volumes:
        # volume 2, slice 2 is the file numbered 4, whose pixels are shifted by 100.
        ds = self.pydicom.dcmread(self.files / "CT_small.dcm")
        folder = self.dir / "series"
        folder.mkdir()
        base = ds.pixel_array.copy()
        for number in range(1, 5):
            ds.InstanceNumber = number
            ds.PixelData = (base + 100 * (number == 4)).astype(base.dtype).tobytes()
            ds.save_as(folder / f"IM{number}")
        out = self.dir / "volume.png"
        result = render("--dicom", folder, "--total-volume", 2, "--target-volume", 2, "--slice", 2,
                        "--wl", 40, "--ww", 400, "-o", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines()[:3], ["Matrix X:128", "Matrix Y:128", "Matrix Z:2"])
        values = (base + 100).astype(np.float64) * float(ds.RescaleSlope) + float(ds.RescaleIntercept)
        got = read_png_rgb(out)
        self.assertTrue(np.array_equal(got, expected_view_of_rows(values, 40, 400)))


if __name__ == "__main__":
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules["__main__"])
    outcome = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if outcome.wasSuccessful() else 1)

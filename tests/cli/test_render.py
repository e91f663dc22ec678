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


def volume_of(path, volume):
    """Volume `volume` (from 0) of a 4-D file; a 3-D file is its own volume 0."""
    data = np.asanyarray(nib.load(str(path)).dataobj, dtype=np.float64)
    return data[..., volume] if data.ndim > 3 else data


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
            ("example4d.nii.gz", ["--nifti-volume", 2, "--slice", 5, "--wl", 500, "--ww", 1000], 4, 500, 1000),
            ("functional.nii", ["--nifti-volume", 13, "--slice", 2, "--wl", 3100, "--ww", 200], 1, 3100, 200),
        ]
        for name, options, index, level, width in cases:
            with self.subTest(name=name, options=options):
                out = self.dir / "view.png"
                result = render("--nifti", NIBABEL_DATA / name, *options, "-o", out)
                self.assertEqual(result.returncode, 0, result.stderr)
                volume = options[options.index("--nifti-volume") + 1] - 1 if "--nifti-volume" in options else 0
                self.assertPicture(out, expected_view(volume_of(NIBABEL_DATA / name, volume)[:, :, index], level,
                                                      width))

    def test_errors_print_one_line_and_fail(self):
        corrupt_gzip = self.dir / "broken.nii.gz"
        packed = gzip.compress((NIBABEL_DATA / "anatomical.nii").read_bytes())
        corrupt_gzip.write_bytes(packed[:40] + bytes(b ^ 0x55 for b in packed[40:200]) + packed[200:])
        anatomical = NIBABEL_DATA / "anatomical.nii"
        cases = [  # arguments, exit status, part of the message
            (["--nifti", self.dir / "missing.nii", "-o", self.dir / "x.png"], 1, "cannot open"),
            (["--nifti", NIBABEL_DATA / "nifti1.hdr", "-o", self.dir / "x.png"], 1, ".hdr/.img pair, without its voxels"),
            (["--nifti", NIBABEL_DATA / "analyze.hdr", "-o", self.dir / "x.png"], 1,
             "is an ANALYZE 7.5 header, not NIfTI-1"),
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


def with_icon(ds, rows=64, columns=64):
    """ds with an Icon Image Sequence (8-bit grey thumbnail) as real files carry one, after the image's own
    description and before its Pixel Data."""
    from pydicom.dataset import Dataset
    from pydicom.sequence import Sequence
    icon = Dataset()
    icon.SamplesPerPixel = 1
    icon.PhotometricInterpretation = "MONOCHROME2"
    icon.Rows, icon.Columns = rows, columns
    icon.BitsAllocated, icon.BitsStored, icon.HighBit, icon.PixelRepresentation = 8, 8, 7, 0
    icon.PixelData = bytes(range(256)) * (rows * columns // 256)
    ds.IconImageSequence = Sequence([icon])
    return ds


class RenderDicomHostileInput(unittest.TestCase):
    """Files that must not decide the image: nested icons, odd sizes, impossible sizes, hostile names."""

    def setUp(self):
        import pydicom
        self.pydicom = pydicom
        self.files = Path(pydicom.__file__).parent / "data" / "test_files"
        self._temp = tempfile.TemporaryDirectory(prefix="qv_render_hostile_")
        self.dir = Path(self._temp.name)

    def tearDown(self):
        self._temp.cleanup()

    def ct(self, path, instance=1, rows=None, columns=None, edit=None):
        ds = self.pydicom.dcmread(self.files / "CT_small.dcm")
        ds.InstanceNumber = instance
        if rows:
            ds.Rows, ds.Columns = rows, columns
            ds.PixelData = (np.arange(rows * columns) % 2000).astype(np.int16).tobytes()
        if edit:
            edit(ds)
        path.parent.mkdir(parents=True, exist_ok=True)
        ds.save_as(path)
        return ds

    def test_a_nested_icon_does_not_replace_the_image(self):
        # Explicit and implicit VR: the 128 x 128 CT shows whole; the 64 x 64 8-bit icon changes nothing.
        for syntax in ("1.2.840.10008.1.2.1", "1.2.840.10008.1.2"):
            with self.subTest(syntax):
                def icon_and_syntax(ds):
                    with_icon(ds)
                    ds.file_meta.TransferSyntaxUID = syntax
                    ds.is_implicit_VR = syntax == "1.2.840.10008.1.2"
                    ds.is_little_endian = True
                path = self.dir / f"icon_{syntax}.dcm"
                ds = self.ct(path, edit=icon_and_syntax)
                check = self.pydicom.dcmread(path)
                self.assertEqual((check.Rows, check.Columns), (128, 128))
                self.assertEqual(check.IconImageSequence[0].Rows, 64)
                out = self.dir / "icon.png"
                result = render("--dicom", path, "--wl", 40, "--ww", 400, "-o", out)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.splitlines()[:3], ["Matrix X:128", "Matrix Y:128", "Matrix Z:1"])
                values = ds.pixel_array.astype(np.float64) * float(ds.RescaleSlope) + float(ds.RescaleIntercept)
                self.assertTrue(np.array_equal(read_png_rgb(out), expected_view_of_rows(values, 40, 400)))

    def test_files_of_another_size_do_not_count(self):
        # Three CT slices and two of another size (one named last): the series keeps the three.
        folder = self.dir / "mixed"
        for n in (1, 2, 3):
            self.ct(folder / f"IM{n}", instance=n)
        self.ct(folder / "IM0", instance=4, rows=64, columns=32)
        self.ct(folder / "ZZ", instance=5, rows=64, columns=32)
        out = self.dir / "mixed.png"
        result = render("--dicom", folder, "-o", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        skipped = [line for line in lines if line.startswith("Skipped: ")]
        self.assertEqual(skipped, [f"Skipped: {folder / name} (image size 64 x 32 differs from the series' 128 x 128)"
                                   for name in ("IM0", "ZZ")])
        self.assertIn("Matrix Z:3", lines)

    def test_impossible_and_empty_inputs_fail_with_one_line(self):
        # 65535 rows of 1 column (128 KB of samples) would pad to 16 GiB.
        tall = self.dir / "tall.dcm"
        self.ct(tall, rows=65535, columns=1)
        text = self.dir / "notes.txt"
        text.write_text("not DICOM\n")
        cases = [  # arguments, start of the one error line
            (["--dicom", tall], f"quorvane render: {tall}: its image of 65535 x 1 would be padded to a volume of "
                                "65535 x 65535 x 1 (16384 MiB)"),
            (["--dicom", text], "quorvane render: no DICOM image was read"),
            (["--dicom", text, "--target-volume", 2], "quorvane render: no DICOM image was read"),
            (["--dicom", self.dir / "absent.dcm"], "quorvane render: "),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                out = self.dir / "x.png"
                result = render(*args, "-o", out)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith(message), result.stderr)
                self.assertFalse(out.exists())

    def test_out_of_memory_names_the_file_and_the_size(self):
        # 8 slices of 4096 x 256 (16 MB of files) pad to 512 MiB: within what files may supply, beyond the
        # 400 MB of address space allowed here (or beyond the memory available, which the check finds first).
        import resource
        folder = self.dir / "big"
        for n in range(1, 9):
            self.ct(folder / f"IM{n}", instance=n, rows=4096, columns=256)

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (400 << 20, 400 << 20))

        result = subprocess.run([QUORVANE, "render", "--dicom", str(folder), "-o", str(self.dir / "x.png")],
                                capture_output=True, text=True, preexec_fn=limit)
        if "Sanitizer" in result.stderr:
            self.skipTest("a sanitizer build needs more address space")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertTrue(result.stderr.startswith(f"quorvane render: {folder}/IM8: "), result.stderr)
        self.assertIn("4096 x 4096 x 8 (512 MiB)", result.stderr)
        self.assertFalse((self.dir / "x.png").exists())

    def test_a_bad_uid_root_setting_does_not_stop_render(self):
        import os
        path = self.dir / "ct.dcm"
        self.ct(path)
        out = self.dir / "ct.png"
        env = dict(os.environ, QUORVANE_UID_ROOT="1.02.x")
        result = subprocess.run([QUORVANE, "render", "--dicom", str(path), "-o", str(out)], capture_output=True,
                                text=True, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(out.exists())

    def test_names_reach_the_terminal_escaped(self):
        # A line break, an escape sequence and a C1 control in a file's name.
        name = "odd\nname \x1b[31mred\x1b[0m \u009b2J.txt"
        shown = "odd\u240aname \u241b[31mred\u241b[0m <U+009B>2J.txt"
        (self.dir / name).write_text("not DICOM\n")
        result = subprocess.run([QUORVANE, "render", "--dicom", str(self.dir / name), "-o", str(self.dir / "x.png")],
                                capture_output=True)
        self.assertEqual(result.returncode, 1)
        for stream in (result.stdout, result.stderr):
            self.assertNotIn(b"\x1b", stream)
            self.assertNotIn(b"\xc2\x9b", stream)
        self.assertIn(f"Skipped: {self.dir / shown} (not a DICOM image)", result.stdout.decode().splitlines())
        self.assertEqual(len(result.stderr.splitlines()), 1)


if __name__ == "__main__":
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules["__main__"])
    outcome = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if outcome.wasSuccessful() else 1)

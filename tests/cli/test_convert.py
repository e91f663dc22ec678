#!/usr/bin/python3
"""End-to-end tests of `quorvane convert` on real DICOM files, checked with pydicom, dcm2niix and dciodvfy.

Run: /usr/bin/python3 test_convert.py QUORVANE_BINARY SOURCE_DIR
"""
import fcntl
import hashlib
import os
import re
import signal
import stat
import subprocess
import sys
import time
import uuid
from pathlib import Path

import numpy as np
import pydicom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from convert_checks import (DEFAULT_UID_ROOT, PYDICOM_FILES, QUORVANE, OutputCheck, TempFolderCase,  # noqa: E402
                            dciodvfy_errors, expected_stored, have_tool, main, output_path, raw_elements,
                            run_quorvane, sha256, stored_dtype, view_volume_of_nifti, write_nifti)

CT5N = "dicomdirtests/98892001/CT5N"  # 5 CT slices, intercept -1024, Instance Numbers 6 ... 10
CT2 = "dicomdirtests/77654033/CT2"  # 4 CT slices numbered 18, 180, 181, 182
MR700 = "dicomdirtests/98892003/MR700"  # 7 MR slices, numbers shuffled against the names
MR2 = "dicomdirtests/98892003/MR2"  # 6 MR slices, each number carried twice
ORG_ROOT = "1.2.826.0.1.3680043.10.99."  # a root under which UIDs take the stamp and series text


def folder_files(relative):
    return sorted(p.relative_to(PYDICOM_FILES) for p in (PYDICOM_FILES / relative).iterdir() if p.is_file())


def long_uid(seed_text):
    digits = str(int(hashlib.sha256(seed_text.encode()).hexdigest(), 16))
    return ("1.2.826.0.1.3680043.8.498." + digits.lstrip("0") + "1" * 64)[:64]


def memo_lines(stdout):
    return stdout.splitlines()


def place_lines(stdout):
    """The 1-based places of the files read: the short all-digit lines after the last 'Matrix Z:'."""
    lines = memo_lines(stdout)
    last = max(i for i, line in enumerate(lines) if line.startswith("Matrix Z:"))
    return [line for line in lines[last + 1:] if line.isdigit() and len(line) < 6]


def uid_growth_lines(stdout, series_uid):
    return [line for line in memo_lines(stdout) if line and "." in line and series_uid.startswith(line)]


class ConvertCase(TempFolderCase):
    def template(self, dest, source="CT_small.dcm", instance=None, rows=None, cols=None, pixels=None, edit=None,
                 seed=0):
        """A template made with pydicom from a pydicom test file: a new Instance Number, a new size with
        random stored values, or any other edit."""
        src = PYDICOM_FILES / source
        self.source_hashes.setdefault(str(src), sha256(src))
        ds = pydicom.dcmread(str(src))
        if instance is not None:
            ds.InstanceNumber = instance
        # 64-character UIDs, so that every new UID has room for its random digits.
        uid = long_uid(f"{dest}")
        ds.SOPInstanceUID = uid
        ds.file_meta.MediaStorageSOPInstanceUID = uid
        ds.SeriesInstanceUID = long_uid(f"{Path(dest).parent}")
        if rows is not None or cols is not None or pixels is not None:
            ds.Rows = rows or ds.Rows
            ds.Columns = cols or ds.Columns
            if pixels is None:
                pixels = np.random.default_rng(seed).integers(0, 2000, (ds.Rows, ds.Columns))
            ds.PixelData = np.asarray(pixels).astype(stored_dtype(ds)).tobytes()
        if edit:
            edit(ds)
        dest = Path(dest)
        dest.parent.mkdir(parents=True, exist_ok=True)
        ds.save_as(str(dest), write_like_original=False)
        return dest

    def check(self, template, series_number, **kw):
        return OutputCheck(self, template, output_path(template), series_number).run(**kw)


class RoundTrips(ConvertCase):
    """Real series written back unchanged, and through dcm2niix and back to their stored values."""

    SERIES = [
        # name, files, series number proposed (last + 50), dcm2niix stacks the slices in reverse
        ("CT5N", folder_files(CT5N), 55, True),
        ("CT2", folder_files(CT2), 52, False),
        ("CT_small", ["CT_small.dcm"], 51, False),
        ("MR_small", ["MR_small.dcm"], 51, False),
        ("MR_small_implicit", ["MR_small_implicit.dcm"], 51, False),
        ("MR_small_bigendian", ["MR_small_bigendian.dcm"], 51, False),
    ]

    def copy_series(self, files, folder):
        return [self.copy_source(f, folder) for f in files]

    def test_no_nifti_writes_the_imported_values_back(self):
        for name, files, series_number, _ in self.SERIES + [("MR700", folder_files(MR700), 750, None),
                                                              ("MR2", folder_files(MR2), 52, None)]:
            with self.subTest(name):
                folder = self.dir / name
                templates = self.copy_series(files, folder)
                result = self.convert(folder)
                self.assertRunOk(result)
                # MR2's files come from three series: read as one, and said so.
                mixed = "quorvane convert: Note: the chosen files belong to 3 series; they are read as one\n"
                self.assertEqual(result.stderr, mixed if name == "MR2" else "")
                sops = set()
                series_uids = set()
                # Templates whose Series UIDs differ in length still share one new Series UID.
                lengths = {len(pydicom.dcmread(str(t)).SeriesInstanceUID) for t in templates}
                for t in templates:
                    series_uid, sop = OutputCheck(self, t, output_path(t), series_number,
                                                  same_series_uid_length=len(lengths) == 1).run()
                    sops.add(sop)
                    series_uids.add(series_uid)
                self.assertEqual(len(sops), len(templates), "SOP Instance UIDs repeat")
                self.assertEqual(len(series_uids), 1, "more than one Series Instance UID in a run")
                self.assertEqual(sorted(os.listdir(folder / "New_DICOM")),
                                 sorted(output_path(t).name for t in templates))

    def test_dcm2niix_round_trip_gives_back_the_stored_values(self):
        if not have_tool("dcm2niix"):
            self.skipTest("dcm2niix is not installed")
        for name, files, series_number, reversed_stack in self.SERIES:
            with self.subTest(name):
                folder = self.dir / name
                templates = self.copy_series(files, folder / "dicom")
                subprocess.run(["dcm2niix", "-d", "0", "-z", "n", "-b", "n", "-f", "volume", "-o", str(folder),
                                str(folder / "dicom")], capture_output=True, check=True, timeout=120)
                nifti = folder / "volume.nii"
                # Placed by geometry: a reversed stack needs no --swap-si.
                args = ["--nifti", nifti, folder / "dicom"]
                if name == "CT2":
                    # dcm2niix spreads CT2's uneven slices over an even spacing (and warns): the file's
                    # geometry is not the series' grid, so only --geometry ignore converts it.
                    refused = self.convert(*args)
                    self.assertEqual(refused.returncode, 1)
                    self.assertIn("--geometry ignore", refused.stderr)
                    self.assertFalse((folder / "dicom" / "New_DICOM").exists())
                    args = ["--geometry", "ignore"] + args
                # What dcm2niix read is stored exactly, so --exact lets it through.
                result = self.convert("--exact", *args)
                self.assertRunOk(result)
                voxels = sum(int(pydicom.dcmread(str(t)).Rows) * int(pydicom.dcmread(str(t)).Columns)
                             for t in templates)
                self.assertIn("Values: all %d voxels stored exactly" % voxels, memo_lines(result.stdout))
                if reversed_stack:
                    self.assertIn("Geometry: placed on the DICOM grid by the NIfTI sform (slices reversed)",
                                  result.stdout.splitlines())
                for t in templates:
                    self.check(t, series_number)  # pixel data as in the template

    def test_processed_volume_is_rescaled_back_per_template(self):
        # A float volume in the templates' real-world units: each template's own slope and
        # intercept are undone (CT_small: -1024; values beyond the signed range clamp).
        folder = self.dir / "ct"
        names = [self.template(folder / f"IM{i}", instance=i) for i in (1, 2, 3)]
        rng = np.random.default_rng(5)
        volume = rng.uniform(-1500.0, 1500.0, (3, 128, 128)).astype(np.float32)
        volume[0, 0, :4] = [40000.0, -40000.0, 100.5, -0.5]
        write_nifti(self.dir / "v.nii", volume)
        result = self.convert("--nifti", self.dir / "v.nii", folder)
        self.assertRunOk(result)
        for s, t in enumerate(names):
            ds = pydicom.dcmread(str(t))
            self.check(t, 51, pixel_bounds=expected_stored(volume[s], ds))
        _, places = raw_elements(names[0])
        start = places[0x7FE00010][0]
        first = np.frombuffer(output_path(names[0]).read_bytes()[start:start + 8], "<i2")
        self.assertEqual(first[0], 32767)
        self.assertEqual(first[1], -32768)

    def test_int16_nifti_with_scaling_and_big_endian_template(self):
        folder = self.dir / "mr"
        t = self.copy_source("MR_small_bigendian.dcm", folder)
        stored = np.random.default_rng(2).integers(-3000, 3000, (1, 64, 64))
        write_nifti(self.dir / "v.nii", stored, dtype="int16", slope=2.0, intercept=-10.0)
        result = self.convert("--nifti", self.dir / "v.nii", folder)
        self.assertRunOk(result)
        view = view_volume_of_nifti(self.dir / "v.nii")
        self.assertEqual(view[0, 0, 0], stored[0, 0, 0] * 2.0 - 10.0)
        self.check(t, 51, pixels=view[0].astype(np.int64))
        # Big endian: the first sample's high byte comes first.
        ds, places = raw_elements(t)
        start = places[0x7FE00010][0]
        value = int(view[0, 0, 0]) & 0xFFFF
        self.assertEqual(output_path(t).read_bytes()[start:start + 2], bytes([value >> 8, value & 0xFF]))

    def test_dciodvfy_finds_no_new_error(self):
        if not have_tool("dciodvfy"):
            self.skipTest("dciodvfy is not installed")
        for name, files in [("CT5N", folder_files(CT5N)), ("CT_small", ["CT_small.dcm"]),
                            ("MR_small", ["MR_small.dcm"]), ("MR700", folder_files(MR700))]:
            with self.subTest(name):
                folder = self.dir / name
                templates = self.copy_series(files, folder)
                self.assertRunOk(self.convert(folder))
                for t in templates:
                    new_errors = dciodvfy_errors(output_path(t)) - dciodvfy_errors(t)
                    self.assertEqual(new_errors, set(), str(t))


class Import(ConvertCase):
    """Which files become which slices."""

    def test_interleaved_volumes(self):
        for target, places in [(1, ["1", "3", "5", "7"]), (2, ["2", "4", "6", "8"]), (3, [])]:
            with self.subTest(target=target):
                folder = self.dir / f"t{target}"
                names = [self.template(folder / f"IM{n}", instance=n, rows=32, cols=32, seed=n)
                         for n in range(1, 9)]
                result = self.convert("--total-volume", 2, "--target-volume", target, folder)
                if not places:
                    # Every slice is left without a template (or the choice is refused): nothing written.
                    self.assertNotEqual(result.returncode, 0)
                    self.assertFalse((folder / "New_DICOM").exists() and any((folder / "New_DICOM").iterdir()))
                    continue
                self.assertIn("Matrix Z:4", memo_lines(result.stdout))
                self.assertEqual(place_lines(result.stdout), places)
                written = {p.name for p in (folder / "New_DICOM").glob("*")}
                self.assertEqual(written, {output_path(names[int(p) - 1]).name for p in places})
                self.assertRunOk(result)
                for p in places:
                    self.check(names[int(p) - 1], 51)

    def test_order_by_instance_number(self):
        # Files given in this order with these numbers; each NIfTI slice s holds 100 * (s + 1),
        # so the output of each file tells which slice it became.
        cases = [
            ([5, 3, 9], [1, 0, 2]),
            ([4, 7, 4, 1], [1, 3, 2, 0]),  # equal numbers stay in the order given
            ([2, -3, 0], [2, 0, 1]),  # below 0 comes before 0
        ]
        for numbers, slices in cases:
            with self.subTest(numbers=numbers):
                folder = self.dir / "_".join(map(str, numbers))
                names = [self.template(folder / f"F{i}", instance=n) for i, n in enumerate(numbers)]
                volume = np.stack([np.full((128, 128), 100.0 * (s + 1), np.float32) for s in range(len(names))])
                write_nifti(folder.with_suffix(".nii"), volume)
                result = self.convert("--nifti", folder.with_suffix(".nii"), *names)
                self.assertRunOk(result)
                for name, s in zip(names, slices):  # CT_small: intercept -1024
                    self.check(name, 51, pixels=np.full((128, 128), int(100 * (s + 1) + 1024)))

    def test_files_passed_over_in_the_first_pass(self):
        folder = self.dir / "mixed"
        names = [self.template(folder / f"IM{n}", instance=n) for n in (1, 2, 3)]
        self.copy_source("ExplVR_BigEnd.dcm", folder, "eight_bit.dcm")  # 8 bits per pixel
        (folder / "notes.txt").write_text("not a DICOM file\n")
        result = self.convert(folder)
        self.assertRunOk(result)
        self.assertIn("Matrix Z:3", memo_lines(result.stdout))
        self.assertEqual(sorted(p.name for p in (folder / "New_DICOM").iterdir()),
                         sorted(output_path(n).name for n in names))

    def test_non_square_series_are_padded_and_cropped_back(self):
        for rows, cols, pad_rows, pad_cols in [(256, 192, 0, 32), (192, 256, 32, 0), (255, 256, 0, 0),
                                               (256, 255, 0, 0), (64, 67, 1, 0)]:
            with self.subTest(rows=rows, cols=cols):
                folder = self.dir / f"{rows}x{cols}"
                names = [self.template(folder / f"IM{n}", instance=n, rows=rows, cols=cols, seed=n)
                         for n in (1, 2)]
                side = max(rows, cols)
                # No NIfTI: the padding comes off again and the files are written back unchanged.
                result = self.convert(folder)
                self.assertRunOk(result)
                self.assertEqual(memo_lines(result.stdout)[:3], [f"Matrix X:{side}", f"Matrix Y:{side}",
                                                                  "Matrix Z:2"])
                for n in names:
                    self.check(n, 51)
                # A NIfTI volume of the square size: the template's part of each slice is written.
                volume = np.random.default_rng(rows).uniform(-1000, 1000, (2, side, side)).astype(np.float32)
                write_nifti(folder.with_suffix(".nii"), volume)
                self.assertRunOk(self.convert("--nifti", folder.with_suffix(".nii"), folder))
                for s, n in enumerate(names):
                    part = volume[s, pad_rows:pad_rows + rows, pad_cols:pad_cols + cols]
                    self.check(n, 51, pixel_bounds=expected_stored(part, pydicom.dcmread(str(n))))
                # A NIfTI volume of the images' own size gives the same values.
                square_outputs = [output_path(n).read_bytes() for n in names]
                write_nifti(folder.with_suffix(".own.nii"),
                            volume[:, pad_rows:pad_rows + rows, pad_cols:pad_cols + cols])
                self.assertRunOk(self.convert("--nifti", folder.with_suffix(".own.nii"), folder))
                for n, before in zip(names, square_outputs):
                    self.assertEqual(pydicom.dcmread(str(output_path(n))).PixelData,
                                     pydicom.dcmread(pydicom.filebase.DicomBytesIO(before)).PixelData)

    def test_files_that_cannot_be_read_are_reported(self):
        def short_pixels(ds):
            ds.PixelData = ds.PixelData[:1000]

        def two_frames(ds):
            ds.NumberOfFrames = 2
            ds.PixelData = ds.PixelData * 2

        def thirty_two_bits(ds):
            ds.BitsAllocated, ds.BitsStored, ds.HighBit = 32, 32, 31
            ds.PixelData = ds.PixelData * 2

        def undecodable(ds):  # an RLE frame without its segments' header
            ds.PixelData = pydicom.encaps.encapsulate([bytes(64)])

        odd_ones = [
            ("other_size", dict(rows=32, cols=32)),
            ("short_pixels", dict(edit=short_pixels)),
            ("two_frames", dict(edit=two_frames)),
            ("thirty_two_bits", dict(edit=thirty_two_bits)),
            ("undecodable", dict(source="MR_small_RLE.dcm", edit=undecodable)),
        ]
        for odd_name, how in odd_ones:
            with self.subTest(odd_name):
                folder = self.dir / odd_name
                odd = self.template(folder / odd_name, **{"source": "MR_small.dcm", "instance": 2, **how})
                good = [self.template(folder / f"IM{n}", source="MR_small.dcm", instance=n) for n in (1, 3, 4)]
                # The odd file first: the last accepted file sets the series' geometry.
                result = self.convert(odd, *good)
                skipped = [line for line in memo_lines(result.stdout) if line.startswith("Skipped: ")]
                self.assertEqual(len(skipped), 1, result.stdout)
                self.assertIn(odd_name, skipped[0])
                self.assertIn(odd_name, result.stderr)
                self.assertFalse(output_path(odd).exists())
                for n in good:
                    self.check(n, 51)

    def test_leftover_files_of_an_incomplete_volume_are_not_read(self):
        folder = self.dir / "five"
        names = [self.template(folder / f"IM{n}", instance=n) for n in range(1, 6)]
        result = self.convert("--total-volume", 2, folder)
        self.assertIn("Matrix Z:2", memo_lines(result.stdout))
        self.assertEqual(place_lines(result.stdout)[:2], ["1", "3"])
        self.assertEqual(sorted(p.name for p in (folder / "New_DICOM").iterdir()),
                         sorted(output_path(names[i]).name for i in (0, 2)))

    def test_no_file_accepted(self):
        folder = self.dir / "none"
        folder.mkdir()
        (folder / "a.txt").write_text("text\n")
        nifti = self.dir / "v.nii"
        write_nifti(nifti, np.zeros((3, 8, 8)))
        for args in ([], ["--nifti", nifti]):  # with a volume, no sizes are compared
            with self.subTest(args=args):
                result = self.convert(*args, folder)
                self.assertEqual(result.returncode, 1)
                self.assertIn("Matrix Z:0", memo_lines(result.stdout))
                self.assertEqual(result.stderr.splitlines()[-1],
                                 "quorvane convert: nothing written: no file of the series could be used")
                self.assertFalse((folder / "New_DICOM").exists())


class Writer(ConvertCase):
    """The five values, names and folders, repeated runs."""

    def test_series_numbers(self):
        def series_number_text(text):
            def edit(ds):
                ds.SeriesNumber = text
            return edit

        cases = [
            # template value, new number, Series Number value written (None: refused)
            ("1", 5, b"05"),
            ("1", 9, b"09"),
            ("1", 99, b"99"),
            ("1", 123, None),
            ("1001", 123, b"123 "),
            ("1001", 7, b"07  "),
        ]
        for template_value, number, written in cases:
            with self.subTest(template=template_value, number=number):
                folder = self.dir / f"{template_value}_{number}"
                names = [self.template(folder / f"IM{n}", instance=n, edit=series_number_text(template_value))
                         for n in (1, 2, 3)]
                result = self.convert("--series-number", number, "--uid-root", ORG_ROOT, folder)
                if written is None:
                    self.assertNotEqual(result.returncode, 0)
                    self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                    self.assertFalse((folder / "New_DICOM").exists())
                    continue
                self.assertRunOk(result)
                for n in names:
                    series_uid, sop = self.check(n, number)
                    ds, places = raw_elements(n)
                    start, length = places[0x00200011]
                    self.assertEqual(output_path(n).read_bytes()[start:start + length], written)
                    # Root, stamp, series number, random digits; no leading zero in any component.
                    pattern = re.escape(ORG_ROOT) + r"[1-9][0-9]*\." + str(number) + r"\.[1-9][0-9]*$"
                    self.assertRegex(series_uid, pattern)
                    self.assertRegex(sop, pattern)

    def test_missing_and_short_values(self):
        def drop(tag):
            def edit(ds):
                ds.ProtocolName = "Abdomen routine"
                if tag in ds:
                    del ds[tag]
            return edit

        def protocol(text):
            def edit(ds):
                ds.ProtocolName = text
            return edit

        cases = [
            ("no series number", drop(0x00200011)),
            ("no protocol name", drop(0x00181030)),
            ("protocol of 12", protocol("ABCDEFGHIJKL")),  # Converted + 3 blanks
            ("protocol of 4", protocol("ABCD")),  # Conv
            ("protocol of 9", protocol("ABCDEFGHI")),
        ]
        for label, edit in cases:
            with self.subTest(label):
                folder = self.dir / label.replace(" ", "_")
                names = [self.template(folder / f"IM{n}", instance=n, edit=edit) for n in (1, 2)]
                self.assertRunOk(self.convert(folder))
                for n in names:
                    self.check(n, 51)
                    out = pydicom.dcmread(str(output_path(n)))
                    if label.startswith("no series"):
                        self.assertNotIn(0x00200011, out)
                    if label.startswith("no protocol"):
                        self.assertNotIn(0x00181030, out)
                    if label == "protocol of 12":
                        self.assertEqual(out.get_item(0x00181030).value, b"Converted   ")
                    if label == "protocol of 4":
                        self.assertEqual(out.ProtocolName, "Conv")

    def test_uid_lengths(self):
        # Template UIDs of every length class: shorter than the root (no room for a new UID under it:
        # a valid UID of that length, or a refusal that writes nothing), than the prefix, and longer.
        for length, may_refuse in ((5, True), (8, True), (20, True), (26, True), (30, False), (44, False),
                                   (50, False), (63, False), (64, False)):
            with self.subTest(length=length):
                uid = ("1.2.84.9" + "1" * 64)[:length]

                def edit(ds, uid=uid):
                    ds.SOPInstanceUID = uid
                    ds.file_meta.MediaStorageSOPInstanceUID = uid
                    ds.SeriesInstanceUID = uid

                folder = self.dir / f"len{length}"
                t = self.template(folder / "IM1", edit=edit)
                result = self.convert(folder)
                if may_refuse and result.returncode != 0:
                    self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                    self.assertFalse((folder / "New_DICOM").exists())
                    continue
                self.assertRunOk(result)
                series_uid, sop = self.check(t, 51)
                self.assertEqual(len(series_uid), length)
                self.assertEqual(len(sop), length)

    def test_sop_uids_of_a_run_differ_or_the_run_is_refused(self):
        for length in (20, 30, 64):
            with self.subTest(length=length):
                folder = self.dir / f"many{length}"
                names = []
                for n in range(1, 7):
                    uid = ("1.2.840.9." + str(n) * 64)[:length]

                    def edit(ds, uid=uid):
                        ds.SOPInstanceUID = uid
                        ds.file_meta.MediaStorageSOPInstanceUID = uid
                    names.append(self.template(folder / f"IM{n}", instance=n, edit=edit))
                result = self.convert(folder)
                if result.returncode != 0:
                    self.assertTrue(result.stderr.strip(), "refused without a message")
                    continue
                sops = {self.check(n, 51)[1] for n in names}
                self.assertEqual(len(sops), len(names))

    def test_series_uid_is_shared_when_template_lengths_differ(self):
        folder = self.dir / "mixed_lengths"
        names = []
        for n, length in ((1, 64), (2, 40), (3, 56)):
            def edit(ds, length=length):
                ds.SeriesInstanceUID = ("1.2.840.7." + "3" * 64)[:length]
            names.append(self.template(folder / f"IM{n}", instance=n, edit=edit))
        result = self.convert(folder)
        self.assertRunOk(result)
        series = {OutputCheck(self, n, output_path(n), 51, same_series_uid_length=False).run()[0]
                  for n in names}
        self.assertEqual(len(series), 1, series)

    def test_terminal_says_the_series_uid_once(self):
        # The window's memo grows the UID a digit a line; the terminal says it once, whole, where the
        # growth would stand.
        folder = self.dir / "memo"
        names = [self.template(folder / f"IM{n}", instance=n) for n in range(1, 6)]
        result = self.convert("--series-number", 77, "--uid-root", ORG_ROOT, folder)
        self.assertRunOk(result)
        series_uid, _ = self.check(names[0], 77)
        lines = memo_lines(result.stdout)
        self.assertEqual(lines[:5], ["Matrix X:128", "Matrix Y:128", "Matrix Z:5", "1", "2"])
        self.assertEqual(uid_growth_lines(result.stdout, series_uid), [])
        said = lines.index("Series Instance UID: " + series_uid)
        self.assertEqual(lines[said - 1], "5")
        self.assertTrue(lines[said + 1].startswith("Values: "), lines[said + 1])

    def test_names_and_folders(self):
        # IM1, IM1.dcm and IM1.DCM in three folders: three New_DICOM folders.
        cases = [("a", "IM1", "IM1.dcm"), ("b", "IM1.dcm", "IM1.dcm"), ("c", "IM1.DCM", "IM1.DCM.dcm")]
        names = [self.template(self.dir / sub / name, instance=i + 1) for i, (sub, name, _) in enumerate(cases)]
        self.assertRunOk(self.convert(*names))
        for (sub, _, out_name), t in zip(cases, names):
            self.assertEqual(os.listdir(self.dir / sub / "New_DICOM"), [out_name])
            self.check(t, 51)

    def test_saving_twice_replaces_the_output(self):
        folder = self.dir / "twice"
        names = [self.template(folder / f"IM{n}", instance=n) for n in (1, 2)]
        self.assertRunOk(self.convert(folder))
        first = [self.check(n, 51) for n in names]
        self.assertRunOk(self.convert(folder))
        second = [self.check(n, 51) for n in names]
        self.assertNotEqual(first[0][0], second[0][0])
        self.assertFalse({sop for _, sop in first} & {sop for _, sop in second})
        self.assertEqual(sorted(os.listdir(folder / "New_DICOM")), ["IM1.dcm", "IM2.dcm"])

    def test_uid_root_option(self):
        folder = self.dir / "root"
        t = self.template(folder / "IM1")
        self.assertRunOk(self.convert("--uid-root", "1.2.3.", folder))
        series_uid, sop = self.check(t, 51)
        self.assertTrue(series_uid.startswith("1.2.3.") and sop.startswith("1.2.3."))
        # The environment's root, and the option over it.
        self.assertRunOk(self.convert(folder, env_extra={"QUORVANE_UID_ROOT": "1.2.44."}))
        self.assertTrue(self.check(t, 51)[1].startswith("1.2.44."))

    def test_read_only_templates(self):
        folder = self.dir / "ro"
        names = [self.template(folder / f"IM{n}", instance=n) for n in (1, 2)]
        for n in names:
            os.chmod(n, 0o444)
        self.assertRunOk(self.convert(folder))
        for n in names:
            self.check(n, 51)

    def test_an_output_that_cannot_be_written_is_reported(self):
        folder = self.dir / "blocked"
        names = [self.template(folder / f"IM{n}", instance=n) for n in (1, 2, 3)]
        blocker = folder / "New_DICOM" / "IM2.dcm"
        blocker.mkdir(parents=True)
        (blocker / "keep").write_text("x")
        result = self.convert(folder)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("IM2", result.stderr + result.stdout)
        self.assertEqual((blocker / "keep").read_text(), "x")
        # The series is written whole or not at all, and no temporary file is left behind.
        self.assertEqual(sorted(os.listdir(folder / "New_DICOM")), ["IM2.dcm"])


class Refusals(ConvertCase):
    """Errors: one line on stderr, a non-zero exit, nothing written."""

    def test_errors_write_nothing(self):
        folder = self.dir / "series"
        names = [self.template(folder / f"IM{n}", instance=n) for n in (1, 2, 3)]
        write_nifti(self.dir / "small.nii", np.zeros((2, 128, 128), np.float32))
        write_nifti(self.dir / "good.nii", np.zeros((3, 128, 128), np.float32))
        cases = [
            ("sizes differ", ["--nifti", self.dir / "small.nii", folder], r"128\D+128\D+2.*128\D+128\D+3|"
                                                                         r"128\D+128\D+3.*128\D+128\D+2"),
            ("missing nifti", ["--nifti", self.dir / "absent.nii", folder], None),
            ("missing dicom", [self.dir / "absent"], None),
            ("no dicom argument", ["--nifti", self.dir / "good.nii"], None),
            ("total volume 0", ["--total-volume", 0, folder], None),
            ("total volume text", ["--total-volume", "two", folder], None),
            ("target volume text", ["--target-volume", "1x", folder], None),
            ("series number text", ["--series-number", "abc", folder], None),
            ("uid root leading zero", ["--uid-root", "1.02.", folder], None),
            ("uid root letters", ["--uid-root", "1.2.a.", folder], None),
            ("uid root without dot", ["--uid-root", "1.2", folder], None),
            ("unknown option", ["--frobnicate", folder], None),
        ]
        for label, args, message in cases:
            with self.subTest(label):
                result = self.convert(*args)
                self.assertNotEqual(result.returncode, 0)
                lines = result.stderr.strip().splitlines()
                self.assertGreaterEqual(len(lines), 1)
                if message:
                    self.assertRegex(result.stderr.replace("\n", " "), message)
                self.assertFalse((folder / "New_DICOM").exists(), "written despite the error")
        self.assertTrue(all(n.exists() for n in names))


from convert_checks import QUORVANE  # noqa: E402


class TellsTheTruth(ConvertCase):
    """Files that cannot be read, files of another size, names with controls, and --series-number errors."""

    def test_a_template_that_cannot_be_read_fails_the_run(self):
        # Root reads any file: the run goes as an ordinary user then.
        folder = self.dir / "series"
        names = [self.template(folder / f"IM{n}", instance=n) for n in (1, 2, 3)]
        os.chmod(names[1], 0)
        for path in (self.dir, folder):
            os.chmod(path, 0o777)
        prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []
        result = subprocess.run(prefix + [QUORVANE, "convert", str(folder)], capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(result.stderr, f"quorvane convert: {names[1]}: cannot be read: Permission denied\n")
        self.assertFalse((folder / "New_DICOM").exists())

    def test_files_of_another_size_are_skipped_and_do_not_count(self):
        # Two odd files, one named last: the series is the three of the size most files hold.
        folder = self.dir / "mixed"
        names = [self.template(folder / f"IM{n}", instance=n) for n in (1, 2, 3)]
        odd = [self.template(folder / name, instance=n, rows=64, cols=32) for name, n in (("IM0", 4), ("ZZ", 5))]
        result = self.convert(folder)
        self.assertRunOk(result)
        lines = memo_lines(result.stdout)
        self.assertIn("Matrix Z:3", lines)
        skipped = [f"Skipped: {p} (image size 64 x 32 differs from the series' 128 x 128)" for p in odd]
        self.assertEqual([line for line in lines if line.startswith("Skipped: ")], skipped)
        self.assertEqual(result.stderr, "".join(f"quorvane convert: {line}\n" for line in skipped))
        self.assertEqual(sorted(p.name for p in (folder / "New_DICOM").iterdir()),
                         sorted(output_path(n).name for n in names))

    def test_nested_image_sizes_never_decide_the_images_size(self):
        # Rows and Columns of a referenced image before the 128 x 128 image's own description (8 x 8, or
        # 64 x 256 of as many samples) and of an icon after it belong to those items: the image is read
        # and written at its own size.
        from pydicom.dataset import Dataset
        from pydicom.sequence import Sequence

        def nested(rows, cols, keyword):
            def edit(ds):
                item = Dataset()
                item.Rows, item.Columns = rows, cols
                setattr(ds, keyword, Sequence([item]))
            return edit

        for rows, cols, keyword in ((8, 8, "ReferencedImageSequence"), (64, 256, "ReferencedImageSequence"),
                                    (64, 64, "IconImageSequence")):
            with self.subTest(f"{keyword} of {rows} x {cols}"):
                folder = self.dir / f"{keyword}_{rows}"
                names = [self.template(folder / f"IM{n}", instance=n, edit=nested(rows, cols, keyword))
                         for n in (1, 2)]
                result = self.convert(folder)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                for name in names:
                    self.check(name, 51)

    def test_names_reach_the_terminal_escaped(self):
        folder = self.dir / "series"
        names = [self.template(folder / f"IM{n}", instance=n) for n in (1, 2)]
        odd = folder / "notes\n\x1b[2J\u009b31m.txt"
        odd.write_text("not DICOM\n")
        result = subprocess.run([QUORVANE, "convert", str(folder)], capture_output=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        for stream in (result.stdout, result.stderr):
            self.assertNotIn(b"\x1b", stream)
            self.assertNotIn(b"\xc2\x9b", stream)
        shown = f"Skipped: {folder}/notes\u240a\u241b[2J<U+009B>31m.txt (not a DICOM image)"
        self.assertIn(shown, result.stdout.decode().splitlines())
        self.assertEqual(result.stderr.decode(), f"quorvane convert: {shown}\n")
        self.assertTrue(all(output_path(n).exists() for n in names))

    def test_series_number_errors_name_the_option(self):
        folder = self.dir / "series"
        self.template(folder / "IM1", instance=1)  # Series Number "1": two characters of room
        cases = [  # value, exit status, the rest of the message
            ("abc", 2, "--series-number needs a whole number, not 'abc'"),
            ("-3", 2, "--series-number must be 0 or more, not -3"),
            ("2147483648", 2, "--series-number 2147483648 is beyond the largest series number, 2147483647"),
            ("99999999999", 2, "--series-number 99999999999 is beyond the largest series number, 2147483647"),
            ("123", 1,  # does not fit the template's value
             f"--series-number 123: the series number 123 does not fit: the Series Number of {folder / 'IM1'} "
             "holds 2 characters; the largest that fits is 99"),
        ]
        for value, status, message in cases:
            with self.subTest(value):
                result = self.convert("--series-number", value, folder)
                self.assertEqual(result.returncode, status, result.stderr)
                first = result.stderr.splitlines()[0]
                self.assertEqual(first, "quorvane convert: " + message)
                self.assertFalse((folder / "New_DICOM").exists())


    def test_a_proposed_series_number_beyond_the_range_is_named(self):
        folder = self.dir / "high"

        def edit(ds):
            ds.SeriesNumber = 2147483640
        self.template(folder / "IM1", instance=1, edit=edit)
        result = self.convert(folder)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.splitlines(),
                         ["quorvane convert: nothing written: the new series number 2147483690 (the templates' "
                          "2147483640 plus 50) is beyond the largest series number, 2147483647; give --series-number"])
        self.assertFalse((folder / "New_DICOM").exists())
        self.assertRunOk(self.convert("--series-number", 7, folder))


class WholeSeries(ConvertCase):
    """A run replaces the series in New_DICOM as a whole, or leaves it as it was."""

    def big_series(self, folder, count=60, size=512):
        return [self.template(folder / f"IM{n}", instance=n, rows=size, cols=size, seed=n) for n in range(count)]

    def series_in(self, folder):
        """(file names, series UIDs, temporary names) of a New_DICOM folder."""
        names = sorted(p.name for p in folder.iterdir())
        series = {pydicom.dcmread(str(folder / n), stop_before_pixels=True).SeriesInstanceUID
                  for n in names if not n.startswith(".")}
        return [n for n in names if not n.startswith(".")], series, [n for n in names if n.startswith(".")]

    def test_the_last_line_says_what_was_written_where(self):
        a = [self.template(self.dir / "a" / f"IM{n}", instance=n) for n in (1, 2)]
        b = [self.template(self.dir / "b" / f"IM{n}", instance=n) for n in (3,)]
        result = self.convert(*a, *b)
        self.assertRunOk(result)
        self.assertEqual(result.stdout.splitlines()[-1],
                         f"Wrote 3 files to 2 folders: {self.dir / 'a' / 'New_DICOM'}, {self.dir / 'b' / 'New_DICOM'}")
        result = self.convert(self.dir / "a")
        # Its two files replace those of the first run's series in a/New_DICOM.
        self.assertEqual(result.stdout.splitlines()[-1],
                         f"Wrote 2 files to {self.dir / 'a' / 'New_DICOM'}; replaced series 51 of 2 files")

    def test_an_interrupted_run_leaves_the_earlier_series_whole(self):
        folder = self.dir / "big"
        names = self.big_series(folder)
        self.assertRunOk(self.convert(folder))
        outputs = folder / "New_DICOM"
        files, first_series, _ = self.series_in(outputs)
        self.assertEqual((len(files), len(first_series)), (len(names), 1))
        hit_while_writing = kept_the_earlier = 0
        for signal_number, delay in [(signal.SIGINT, 0), (signal.SIGINT, 0.02), (signal.SIGTERM, 0.01),
                                     (signal.SIGKILL, 0), (signal.SIGKILL, 0.02)]:
            with self.subTest(signal=signal_number, delay=delay):
                env = dict(os.environ)
                env.pop("QUORVANE_UID_ROOT", None)
                run = subprocess.Popen([QUORVANE, "convert", str(folder)], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, env=env)
                # The signal comes once the new files are being written.
                while run.poll() is None and not any(p.name.endswith(".part") for p in outputs.iterdir()):
                    time.sleep(0.001)
                time.sleep(delay)
                run.send_signal(signal_number)
                run.wait(timeout=60)
                hit_while_writing += run.returncode == -signal_number
                files, series, temporaries = self.series_in(outputs)
                # One whole series: the earlier one or, when the signal came late, the new one.
                self.assertEqual(len(files), len(names))
                self.assertEqual(len(series), 1, series)
                kept_the_earlier += series == first_series
                if signal_number != signal.SIGKILL:
                    self.assertEqual(temporaries, [])
        self.assertGreater(hit_while_writing, 0)
        self.assertGreater(kept_the_earlier, 0)
        # A killed run's leftovers go with the next run of the folder.
        self.assertRunOk(self.convert(folder))
        files, series, temporaries = self.series_in(outputs)
        self.assertEqual((len(files), len(series), temporaries), (len(names), 1, []))

    def test_a_second_run_on_the_same_folder_is_refused(self):
        folder = self.dir / "busy"
        names = self.big_series(folder, count=3, size=64)
        self.assertRunOk(self.convert(folder))
        before = {n: sha256(output_path(n)) for n in names}
        # Another run holds the folder (as a run does from its first new file to the last).
        held = os.open(folder / "New_DICOM", os.O_RDONLY)
        try:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            result = self.convert(folder)
        finally:
            os.close(held)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(f"{folder / 'New_DICOM'} is in use by another conversion", result.stderr)
        self.assertEqual({n: sha256(output_path(n)) for n in names}, before)

    def test_runs_at_the_same_time_leave_one_whole_series(self):
        folder = self.dir / "race"
        names = self.big_series(folder, count=80)
        env = dict(os.environ)
        env.pop("QUORVANE_UID_ROOT", None)
        runs = [subprocess.Popen([QUORVANE, "convert", str(folder)], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True, env=env) for _ in range(3)]
        for run in runs:
            _, err = run.communicate(timeout=120)
            if run.returncode != 0:
                self.assertIn("is in use by another conversion", err)
        self.assertTrue(any(run.returncode == 0 for run in runs))
        files, series, temporaries = self.series_in(folder / "New_DICOM")
        self.assertEqual((len(files), len(series), temporaries), (len(names), 1, []))

    def test_a_run_started_while_another_imports_is_refused(self):
        # The folder is held from before the import, not only while the files
        # are written: otherwise the later run would save after the earlier one
        # and silently replace its series.
        folder = self.dir / "early"
        names = self.big_series(folder, count=80)
        # Templates' headers are read in microseconds; a large file that is no
        # DICOM image is read whole before it is skipped, which keeps the first
        # run in its import long enough to be seen there.
        with open(folder / "notes.bin", "wb") as notes:
            notes.truncate(256 << 20)
        env = dict(os.environ)
        env.pop("QUORVANE_UID_ROOT", None)
        first = subprocess.Popen([QUORVANE, "convert", str(folder)], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True, env=env)
        outputs = folder / "New_DICOM"
        while first.poll() is None and not outputs.exists():
            time.sleep(0.001)
        importing = first.poll() is None and not any(p.name.endswith(".part") for p in outputs.iterdir())
        second = run_quorvane("convert", str(folder))
        _, err = first.communicate(timeout=120)
        self.assertEqual(first.returncode, 0, err)
        self.assertTrue(importing, "the first run should still have been reading its series")
        self.assertNotEqual(second.returncode, 0)
        self.assertIn(f"{outputs} is in use by another conversion", second.stderr)
        files, series, temporaries = self.series_in(outputs)
        self.assertEqual((len(files), len(series), temporaries), (len(names), 1, []))

    def test_target_beyond_total_is_one_clear_refusal(self):
        folder = self.dir / "volumes"
        [self.template(folder / f"IM{n}", instance=n) for n in (1, 2)]
        result = self.convert("--target-volume", "3", "--total-volume", "2", folder)
        self.assertEqual(result.returncode, 2)
        self.assertTrue(result.stderr.startswith(
            "quorvane convert: --target-volume 3 is not one of the 2 volumes of --total-volume\n"), result.stderr)
        self.assertFalse((folder / "New_DICOM").exists())

    def test_a_link_named_new_dicom_is_refused(self):
        folder, elsewhere = self.dir / "series", self.dir / "elsewhere"
        self.template(folder / "IM1.dcm")
        elsewhere.mkdir()
        (elsewhere / "IM1.dcm").write_bytes(b"someone's file")
        (folder / "New_DICOM").symlink_to(elsewhere)
        result = self.convert(folder)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("New_DICOM is a link", result.stderr)
        self.assertEqual([p.name for p in elsewhere.iterdir()], ["IM1.dcm"])
        self.assertEqual((elsewhere / "IM1.dcm").read_bytes(), b"someone's file")

    def test_outputs_keep_the_templates_mode(self):
        folder = self.dir / "private"
        names = [self.template(folder / f"IM{n}", instance=n) for n in (1, 2)]
        for n in names:
            os.chmod(n, 0o600)
        os.chmod(folder, 0o700)
        self.assertRunOk(self.convert(folder))
        self.assertEqual(stat.S_IMODE(os.stat(folder / "New_DICOM").st_mode), 0o700)
        for n in names:
            self.assertEqual(stat.S_IMODE(os.stat(output_path(n)).st_mode), 0o600)


class UidRoom(ConvertCase):
    def uuid_series(self, folder, count):
        def edit(ds, n):
            ds.SOPInstanceUID = "2.25." + str(uuid.uuid4().int).rjust(39, "1")[:39]
            ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
            ds.SeriesInstanceUID = "2.25.2" + "7" * 38
        return [self.template(folder / f"IM{n}", instance=n, edit=lambda ds, n=n: edit(ds, n)) for n in range(count)]

    def test_uuid_uids_get_at_least_fifteen_random_digits_and_differ_between_runs(self):
        folder = self.dir / "uuid"
        names = self.uuid_series(folder, 30)
        sops = set()
        for _ in range(2):
            self.assertRunOk(self.convert(folder))
            for n in names:
                series_uid, sop = self.check(n, 51)
                for uid in (series_uid, sop):
                    self.assertEqual(len(uid), 44)
                    self.assertRegex(uid, r"^2\.25\.[1-9][0-9]{38}$")
                sops.add(sop)
        self.assertEqual(len(sops), 60)
        # A root of the organisation still fits: the stamp and series text give way to the digits.
        self.assertRunOk(self.convert("--uid-root", ORG_ROOT, folder))
        for n in names:
            self.assertRegex(self.check(n, 51)[1], "^" + re.escape(ORG_ROOT) + r"[1-9][0-9]{17}$")

    def test_uids_too_short_for_any_root_say_so(self):
        folder = self.dir / "short"
        for n in (1, 2):
            def edit(ds, n=n):
                ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = f"1.2.3.4.5.6.7.{n}"  # 15 characters
            self.template(folder / f"IM{n}", instance=n, edit=edit)
        for root in ([], ["--uid-root", "1."]):
            with self.subTest(root=root):
                result = self.convert(*root, folder)
                self.assertEqual(result.returncode, 1)
                self.assertRegex(result.stderr.splitlines()[-1],
                                 r"^quorvane convert: the UIDs of 15 characters of .*/IM[12] are too short for any "
                                 r"UID root: a new UID keeps its template's length, and 15 random digits after the "
                                 r'shortest root \("1\."\) need 17 characters; nothing written$')
                self.assertFalse((folder / "New_DICOM").exists())

    def test_a_root_that_leaves_too_few_digits_is_refused_before_any_file(self):
        folder = self.dir / "uuid"
        self.uuid_series(folder, 3)
        root = "1.2.826.0.1.3680043.10.99.1234567890."  # 37 characters: 7 digits left in 44
        result = self.convert("--uid-root", root, folder)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("--uid-root", result.stderr)
        self.assertIn("at most 29 characters", result.stderr)
        self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
        self.assertFalse((folder / "New_DICOM").exists())

if __name__ == "__main__":
    main()

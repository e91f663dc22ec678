#!/usr/bin/python3
"""The new series as what it is: Image Type DERIVED, the chosen description and window, written in place
within each element's length, into a chosen folder beside the templates, and a last line that names a
series it replaced. Every file is checked against its template with pydicom (every other byte the
template's) and, where installed, with dciodvfy.

Run: /usr/bin/python3 test_derived.py QUORVANE_BINARY SOURCE_DIR
"""
import os
import sys
from pathlib import Path

import pydicom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from convert_checks import (IMAGE_TYPE, PYDICOM_FILES, OutputCheck, TempFolderCase, dciodvfy_errors,  # noqa: E402
                            have_tool, main, output_path, raw_elements, run_quorvane, tree_hashes)

CT5N = "dicomdirtests/98892001/CT5N"  # 5 CT slices: description of 26 characters, window 40 / "400 "


def put_raw(path, tag, raw):
    """Overwrites the value of tag with raw bytes of the same length, as no writer of valid files would."""
    ds, _ = raw_elements(path)
    item = ds.get_item(tag)
    assert len(raw) == item.length
    data = bytearray(Path(path).read_bytes())
    data[item.value_tell:item.value_tell + item.length] = raw
    Path(path).write_bytes(bytes(data))


class DerivedCase(TempFolderCase):
    def ct5n(self, folder):
        return [self.copy_source(p.relative_to(PYDICOM_FILES), folder)
                for p in sorted((PYDICOM_FILES / CT5N).iterdir())]

    def ct_small(self, folder, image_type=None, raw=None, edit=None, name=None):
        """CT_small.dcm with the Image Type given (None: removed), or raw bytes put over its value."""
        template = self.copy_source("CT_small.dcm", folder, name)
        ds = pydicom.dcmread(str(template))
        if image_type is None:
            del ds.ImageType
        else:
            ds.ImageType = image_type
        if edit:
            edit(ds)
        ds.save_as(str(template), write_like_original=True)
        if raw is not None:
            put_raw(template, IMAGE_TYPE, raw)
        return template

    def convert_into(self, name, *args):
        """Runs quorvane convert writing into the folders `name`; every other file stays as it was."""
        def inputs():
            return {path: digest for path, digest in tree_hashes(self.dir).items() if name not in Path(path).parts}
        before = inputs()
        result = run_quorvane("convert", "--output-folder", name, *args)
        self.assertEqual(inputs(), before, "a template or another folder was changed")
        return result

    def last_line(self, result):
        self.assertRunOk(result)
        return result.stdout.splitlines()[-1]


class ImageType(DerivedCase):
    CASES = [
        # name, value as pydicom writes it or raw bytes, what pydicom reads back, the memo's line
        ("axial", "ORIGINAL\\PRIMARY\\AXIAL", None, ["DERIVED", "PRIMARY", "AXIAL"],
         "Image Type: DERIVED\\PRIMARY\\AXIAL (was ORIGINAL\\PRIMARY\\AXIAL)"),
        ("odd text, room in its pad", "ORIGINAL\\PRIMARY\\M\\ND", None, ["DERIVED", "SECONDARY", "M", "ND"],
         "Image Type: DERIVED\\SECONDARY\\M\\ND (was ORIGINAL\\PRIMARY\\M\\ND)"),
        ("padded with a zero byte", "ORIGINAL\\PRIMARY\\M\\ND", b"ORIGINAL\\PRIMARY\\M\\ND\0",
         ["DERIVED", "SECONDARY", "M", "ND"], "Image Type: DERIVED\\SECONDARY\\M\\ND (was ORIGINAL\\PRIMARY\\M\\ND)"),
        ("ORIGINAL alone", "ORIGINAL", None, "DERIVED", "Image Type: DERIVED (was ORIGINAL)"),
        ("short element", "ORIGINAL\\PRIMARY", None, ["DERIVED", "PRIMARY"],
         "Image Type: DERIVED\\PRIMARY (was ORIGINAL\\PRIMARY)"),
        ("lower case", "ORIGINAL\\PRIMARY\\AXIAL", b"original\\primary\\axial", ["DERIVED", "primary", "axial"],
         "Image Type: DERIVED\\primary\\axial (was original\\primary\\axial)"),
        ("already derived", "DERIVED\\SECONDARY\\OTHER", None, ["DERIVED", "SECONDARY", "OTHER"],
         "Image Type: DERIVED\\SECONDARY\\OTHER (as it was)"),
    ]

    def test_each_value_says_derived_in_place(self):
        for name, value, raw, want, line in self.CASES:
            with self.subTest(name):
                template = self.ct_small(self.dir / name, value.split("\\"), raw)
                result = self.convert(template.parent)
                self.assertEqual(self.last_line(result), f"Wrote 1 file to {template.parent / 'New_DICOM'}")
                self.assertIn(line, result.stdout.splitlines())
                self.assertEqual(result.stderr, "")
                OutputCheck(self, template, output_path(template), 51).run()
                self.assertEqual(pydicom.dcmread(str(output_path(template))).ImageType, want)
                ds, places = raw_elements(output_path(template))
                self.assertEqual(places[IMAGE_TYPE][1], raw_elements(template)[1][IMAGE_TYPE][1])

    def test_a_value_that_cannot_say_derived_is_kept_and_noted_once(self):
        cases = [("absent", None, "has none"), ("another value 1", ["SECONDARY", "OTHER"], "says SECONDARY\\OTHER")]
        for name, value, why in cases:
            with self.subTest(name):
                folder = self.dir / name
                kept = self.ct_small(folder, value, edit=lambda ds: setattr(ds, "InstanceNumber", 1))
                derived = self.ct_small(folder, ["ORIGINAL", "PRIMARY"], name="IM2.dcm",
                                        edit=lambda ds: setattr(ds, "InstanceNumber", 2))
                result = self.convert(folder)
                self.assertRunOk(result)
                line = (f"Image Type: written as it was in 1 of 2 files, which cannot say DERIVED in place ({kept} "
                        f"{why})")
                self.assertEqual(result.stderr, "")
                self.assertEqual(result.stdout.splitlines().count(line), 1)
                OutputCheck(self, kept, output_path(kept), 51).run()
                OutputCheck(self, derived, output_path(derived), 51).run()
                self.assertEqual(pydicom.dcmread(str(output_path(derived))).ImageType, ["DERIVED", "PRIMARY"])

    def test_keep_image_type_writes_the_templates(self):
        folder = self.dir / "ct5n"
        templates = self.ct5n(folder)
        result = self.convert("--keep-image-type", folder)
        self.assertRunOk(result)
        self.assertNotIn("Image Type", result.stdout)
        for t in templates:
            OutputCheck(self, t, output_path(t), 55, derived=False).run()


class DescriptionAndWindow(DerivedCase):
    def test_a_description_and_window_that_fit_are_written_and_named(self):
        folder = self.dir / "ct5n"
        templates = self.ct5n(folder)
        result = self.convert("--series-description", "Smoothed", "--window", "+50.0/350", folder)
        self.assertEqual(self.last_line(result),
                         f"Wrote 5 files of series 55 \"Smoothed\" to {folder / 'New_DICOM'}")
        self.assertIn("Window: Window Center 50, Window Width 350", result.stdout.splitlines())
        for t in templates:
            OutputCheck(self, t, output_path(t), 55, description="Smoothed", window=(b"50", b"350")).run()
            ds = pydicom.dcmread(str(output_path(t)))
            self.assertEqual((ds.SeriesDescription, ds.WindowCenter, ds.WindowWidth), ("Smoothed", 50, 350))
            self.assertEqual(ds.ImageType, ["DERIVED", "PRIMARY", "AXIAL"])

    def test_several_windows_become_the_one_chosen(self):
        def two_windows(ds):
            ds.WindowCenter = ["40", "-600"]
            ds.WindowWidth = ["400", "1500"]
        template = self.ct_small(self.dir / "two", ["ORIGINAL", "PRIMARY", "AXIAL"], edit=two_windows)
        result = self.convert("--window", "2/4", template.parent)
        self.assertRunOk(result)
        self.assertIn("Window: Window Center 2, Window Width 4 (in place of the templates' several windows)",
                      result.stdout.splitlines())
        OutputCheck(self, template, output_path(template), 51, window=(b"2", b"4")).run()
        ds = pydicom.dcmread(str(output_path(template)))
        self.assertEqual((ds.WindowCenter, ds.WindowWidth), (2, 4))

    def test_what_does_not_fit_is_refused_before_anything_is_written(self):
        ct5n = self.dir / "ct5n"
        self.ct5n(ct5n)
        small = self.ct_small(self.dir / "small", ["ORIGINAL", "PRIMARY", "AXIAL"]).parent
        first = sorted(ct5n.iterdir())[0]
        cases = [
            (["--series-description", "Smoothed with a 2 mm kernel"], ct5n,
             f"the series description \"Smoothed with a 2 mm kernel\" has 27 characters, but the Series "
             f"Description of {first} holds 26 characters; at most 26 characters fit"),
            (["--series-description", "Smoothed"], small,
             f"the series description \"Smoothed\" needs a Series Description in every template to go into, and "
             f"{small / 'CT_small.dcm'} has none (a new file holds only its template's elements)"),
            (["--window", "-600/1500"], ct5n,
             f"the window level -600 has 4 characters, but the Window Center of {first} holds 2 characters; at "
             f"most 2 characters fit"),
            (["--window", "40/12345"], ct5n,
             f"the window width 12345 has 5 characters, but the Window Width of {first} holds 4 characters; at "
             f"most 4 characters fit"),
            (["--window", "40/400"], small,
             f"the window level 40 needs a Window Center in every template to go into, and "
             f"{small / 'CT_small.dcm'} has none (a new file holds only its template's elements)"),
        ]
        for args, folder, message in cases:
            with self.subTest(args=args, folder=folder.name):
                result = self.convert(*args, folder)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertEqual(result.stderr, f"quorvane convert: nothing written: {message}\n")
                self.assertFalse((folder / "New_DICOM").exists())

    def test_bad_values_are_usage_errors(self):
        folder = self.dir / "ct5n"
        self.ct5n(folder)
        cases = [
            (["--series-description", "left\\right"], "--series-description: the series description may not hold"),
            (["--series-description", ""], "--series-description: the series description is empty"),
            (["--series-description", "x" * 65], "--series-description: the series description has 65"),
            (["--window", "40"], "--window: the window is LEVEL/WIDTH"),
            (["--window", "40/0.5"], "--window: the window width 0.5 is below 1"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.convert(*args, folder)
                self.assertEqual(result.returncode, 2)
                self.assertTrue(result.stderr.startswith(f"quorvane convert: {message}"), result.stderr)
                self.assertFalse((folder / "New_DICOM").exists())

    def test_dciodvfy_finds_no_new_error(self):
        if not have_tool("dciodvfy"):
            self.skipTest("dciodvfy is not installed")
        folder = self.dir / "ct5n"
        templates = self.ct5n(folder)
        self.assertRunOk(self.convert("--series-description", "Smoothed", "--window", "50/350", folder))
        for t in templates[:2]:
            self.assertLessEqual(dciodvfy_errors(output_path(t)), dciodvfy_errors(t))


class OutputFolder(DerivedCase):
    def test_two_folder_names_keep_two_series(self):
        folder = self.dir / "ct5n"
        templates = self.ct5n(folder)
        smoothed = self.convert_into("Smoothed", "--series-description", "Smoothed", folder)
        self.assertEqual(self.last_line(smoothed),
                         f"Wrote 5 files of series 55 \"Smoothed\" to {folder / 'Smoothed'}")
        kept = tree_hashes(folder / "Smoothed")
        labels = self.convert_into("Labels", "--series-number", "56", folder)
        self.assertEqual(self.last_line(labels), f"Wrote 5 files to {folder / 'Labels'}")
        self.assertEqual(tree_hashes(folder / "Smoothed"), kept)
        self.assertFalse((folder / "New_DICOM").exists())
        uids = set()
        for name, number in (("Smoothed", 55), ("Labels", 56)):
            for t in templates:
                new = folder / name / t.name
                self.assertTrue(new.with_name(t.name + ".dcm").exists())
                uid, _ = OutputCheck(self, t, new.with_name(t.name + ".dcm"), number,
                                     description="Smoothed" if name == "Smoothed" else None).run()
                uids.add(uid)
        self.assertEqual(len(uids), 2)
        # A third without a number takes none that a series beside it has.
        masks = self.convert_into("Masks", folder)
        self.assertEqual(self.last_line(masks), f"Wrote 5 files to {folder / 'Masks'}")
        self.assertEqual({int(pydicom.dcmread(str(p)).SeriesNumber) for p in (folder / "Masks").iterdir()}, {57})

    def test_names_that_are_not_one_plain_folder_are_refused(self):
        folder = self.dir / "ct5n"
        self.ct5n(folder)
        before = sorted(p.name for p in self.dir.rglob("*"))
        for name in ["", ".", "..", "a/b", "../escape", "/tmp", "-rf", "line\nfeed"]:
            with self.subTest(name=name):
                result = self.convert("--output-folder", name, folder)
                self.assertEqual(result.returncode, 2, result.stdout)
                self.assertEqual(len([line for line in result.stderr.splitlines()
                                      if line.startswith("quorvane convert: --output-folder: ")]), 1)
                self.assertEqual(sorted(p.name for p in self.dir.rglob("*")), before)

    def test_a_link_is_refused_as_new_dicom_is(self):
        folder = self.dir / "ct5n"
        self.ct5n(folder)
        elsewhere = self.dir / "elsewhere"
        elsewhere.mkdir()
        (folder / "Smoothed").symlink_to(elsewhere)
        result = self.convert("--output-folder", "Smoothed", folder)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertIn("Smoothed", result.stderr)
        self.assertEqual(list(elsewhere.iterdir()), [])


class ReplacedSeries(DerivedCase):
    def test_the_last_line_names_the_series_replaced(self):
        folder = self.dir / "ct5n"
        self.ct5n(folder)
        outputs = folder / "New_DICOM"
        self.assertEqual(self.last_line(self.convert(folder)), f"Wrote 5 files to {outputs}")
        again = self.convert("--series-number", "60", folder)
        self.assertEqual(self.last_line(again), f"Wrote 5 files to {outputs}; replaced series 55 of 5 files")
        # One of the earlier files another series' (and a stray non-DICOM file among the names).
        first = sorted(outputs.iterdir())[0]
        ds = pydicom.dcmread(str(first))
        ds.SeriesNumber = 7
        ds.SeriesInstanceUID = "1.2.3.4"
        ds.save_as(str(first), write_like_original=True)
        (outputs / sorted(outputs.iterdir())[1].name).write_bytes(b"not DICOM")
        third = self.convert("--series-number", "61", folder)
        self.assertEqual(self.last_line(third),
                         f"Wrote 5 files to {outputs}; replaced series 7 of 1 file and 1 file of no series and "
                         f"series 60 of 3 files")


if __name__ == "__main__":
    main()

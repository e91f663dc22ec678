#!/usr/bin/python3
"""What `quorvane convert` and `quorvane demo` print: the window's information lines, with the new
Series Instance UID said once when it is whole (the window's memo grows it a digit a line), and with
-q/--quiet only the summary (the Values and Wrote lines) on stdout, warnings and errors on stderr.

Run: /usr/bin/python3 test_console.py QUORVANE_BINARY SOURCE_DIR
"""
import os
import re
import sys
from pathlib import Path

import pydicom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from convert_checks import (TempFolderCase, main, output_path, progress_and_lines, run_on_terminal,  # noqa: E402
                            run_quorvane)

UID_PREFIX = "Series Instance UID: "


def uid_like(line):
    return re.fullmatch(r"[0-9.]+", line) is not None and "." in line


def lines_but_the_uid(text):
    """The lines that two runs of the same conversion print alike."""
    return [line for line in text.splitlines() if not line.startswith(UID_PREFIX)]


class Console(TempFolderCase):
    def demo_study(self):
        """A sample study, its conversion's lines, and the Series Instance UID it wrote."""
        study = self.dir / "study"
        result = run_quorvane("demo", study)
        self.assertRunOk(result)
        written = sorted((study / "dicom" / "New_DICOM").glob("*.dcm"))
        return study, result, pydicom.dcmread(str(written[0])).SeriesInstanceUID

    def test_the_new_uid_is_said_once_whole(self):
        study, result, uid = self.demo_study()
        for root, args in (("2.25.", []), ("1.2.826.0.1.3680043.2.1143.", ["--uid-root", "1.2.826.0.1.3680043.2.1143."])):
            with self.subTest(root=root):
                result = run_quorvane("convert", *args, "--nifti", study / "processed.nii", study / "dicom")
                self.assertRunOk(result)
                lines = result.stdout.splitlines()
                said = [line for line in lines if line.startswith(UID_PREFIX)]
                written = pydicom.dcmread(str(sorted((study / "dicom" / "New_DICOM").glob("*.dcm"))[0]))
                self.assertEqual(said, [UID_PREFIX + written.SeriesInstanceUID])
                self.assertTrue(written.SeriesInstanceUID.startswith(root))
                self.assertEqual([line for line in lines if uid_like(line)], [])
                # Said where the memo grows it: after the geometry, before the values.
                self.assertLess(lines.index(said[0]), [i for i, l in enumerate(lines) if l.startswith("Values: ")][0])
                # The information lines stay: the sizes and the files read in order.
                self.assertIn("Matrix Z:24", lines)
                self.assertIn("24", lines)

    def test_quiet_prints_the_summary_and_what_calls_for_attention(self):
        study, _, _ = self.demo_study()
        (study / "dicom" / "notes.txt").write_text("not an image\n")
        for flag in ("-q", "--quiet"):
            with self.subTest(flag=flag):
                result = run_quorvane("convert", flag, "--nifti", study / "processed.nii", study / "dicom")
                self.assertRunOk(result)
                lines = result.stdout.splitlines()
                self.assertEqual(len(lines), 2, result.stdout)
                self.assertTrue(lines[0].startswith("Values: 1572864 voxels"), lines[0])
                # The demo's series (51) stood in New_DICOM: the summary says it was replaced.
                self.assertEqual(lines[1], "Wrote 24 files to " + str(study / "dicom" / "New_DICOM") +
                                 "; replaced series 51 of 24 files")
                # The file left out is still said, on stderr.
                self.assertEqual(result.stderr.splitlines(),
                                 ["quorvane convert: Skipped: %s (not a DICOM image)" % (study / "dicom" / "notes.txt")])

    def test_quiet_errors_are_said(self):
        study, _, _ = self.demo_study()
        result = run_quorvane("convert", "-q", "--nifti", study / "missing.nii", study / "dicom")
        self.assertEqual((result.returncode, result.stdout), (1, ""))
        self.assertEqual(result.stderr, "quorvane convert: no such NIfTI file: %s\n" % (study / "missing.nii"))

    def test_quiet_demo_prints_the_conversions_and_segmentations_summary(self):
        study = self.dir / "quiet"
        result = run_quorvane("demo", "-q", study)
        self.assertRunOk(result)
        self.assertEqual(result.stderr, "")
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 4, result.stdout)
        self.assertTrue(lines[0].startswith("Values: "))
        self.assertEqual(lines[1], "Wrote 24 files to " + str(study / "dicom" / "New_DICOM"))
        self.assertEqual(lines[2], "Segments: 2 (1 Liver, 2 Lung)")
        self.assertRegex(lines[3], "^Wrote %s: 2 segments, [0-9]+ frames, series 52$"
                         % re.escape(str(study / "dicom" / "SEG" / "Segmentation_52.dcm")))

    def test_progress_on_a_terminal_shares_no_line_with_the_messages(self):
        study, _, _ = self.demo_study()
        (study / "dicom" / "notes.txt").write_text("not an image\n")
        args = ("convert", "--nifti", study / "processed.nii", study / "dicom")
        plain = run_quorvane(*args)
        self.assertRunOk(plain)
        status, stdout, stderr = run_on_terminal(*args)
        self.assertEqual(status, 0)
        self.assertEqual(lines_but_the_uid(stdout), lines_but_the_uid(plain.stdout))
        frames, lines = progress_and_lines(self, stderr)
        self.assertEqual(lines, plain.stderr.splitlines(keepends=True))
        self.assertGreaterEqual(len(frames), 24)
        for frame in frames:
            bar, done, total = re.fullmatch(r"\[([# ]{40})\] ([0-9]+)/([0-9]+)", frame).groups()
            self.assertEqual((bar.count("#"), int(total)), (int(done) * 40 // 24, 24), frame)
            self.assertEqual(bar.rstrip(" "), "#" * bar.count("#"), frame)
        # Quiet, the terminal shows the lines only.
        status, _, stderr = run_on_terminal("convert", "-q", *args[1:])
        self.assertEqual((status, stderr.decode()), (0, plain.stderr))

    def test_demo_says_the_uid_once(self):
        _, result, uid = self.demo_study()
        lines = result.stdout.splitlines()
        self.assertEqual([line for line in lines if line.startswith(UID_PREFIX)], [UID_PREFIX + uid])
        self.assertEqual([line for line in lines if uid_like(line)], [])


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Every command exits non-zero, with one line on stderr, when its output cannot be written
(standard output on /dev/full), and zero when the same run's output can.

Run: /usr/bin/python3 test_output_full.py QUORVANE_BINARY SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from convert_checks import PYDICOM_FILES, QUORVANE, TempFolderCase, main  # noqa: E402


def run_into(target, *args):
    env = dict(os.environ)
    env.pop("QUORVANE_UID_ROOT", None)
    with open(target, "w") as out:
        return subprocess.run([QUORVANE, *map(str, args)], stdout=out, stderr=subprocess.PIPE, text=True, env=env,
                              timeout=300)


class OutputThatCannotBeWritten(TempFolderCase):
    def test_every_command_fails_when_its_output_is_lost(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        study = self.dir / "study"
        self.copy_source("CT_small.dcm", study)
        ct = study / "CT_small.dcm"
        nifti = self.dir / "demo" / "processed.nii"
        self.assertEqual(run_into(os.devnull, "demo", self.dir / "demo").returncode, 0)
        cases = [  # arguments, the program named in the message
            (["--help"], "quorvane"),
            (["info", ct], "quorvane info"),
            (["info", "--json", ct], "quorvane info"),
            (["info", "--help"], "quorvane info"),
            (["render", "--nifti", nifti, "-o", self.dir / "view.png"], "quorvane render"),
            (["render", "--help"], "quorvane render"),
            (["convert", study], "quorvane convert"),
            (["convert", "--help"], "quorvane convert"),
            (["demo", self.dir / "demo2"], "quorvane demo"),
            (["demo", "--help"], "quorvane demo"),
        ]
        for args, program in cases:
            with self.subTest(args=args):
                shutil.rmtree(self.dir / "demo2", ignore_errors=True)
                written = run_into(os.devnull, *args)
                self.assertEqual(written.returncode, 0, written.stderr)
                shutil.rmtree(self.dir / "demo2", ignore_errors=True)
                lost = run_into("/dev/full", *args)
                self.assertEqual(lost.returncode, 1, lost.stderr)
                # The reason, when the write that failed was the last one.
                self.assertRegex(lost.stderr.splitlines()[-1],
                                 f"^{program}: cannot write the output(: No space left on device)?$")


if __name__ == "__main__":
    main()

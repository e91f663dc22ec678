#!/usr/bin/python3
"""A series spread over ~600 folders converts under a lowered limit of open files, and a run that is
refused or interrupted after its New_DICOM folders were made leaves none of them behind.

Run: /usr/bin/python3 test_many_folders.py QUORVANE_BINARY SOURCE_DIR
"""
import os
import shlex
import signal
import subprocess
import sys
import time

import numpy as np
import pydicom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from convert_checks import PYDICOM_FILES, QUORVANE, TempFolderCase, main, write_nifti  # noqa: E402

FOLDERS = 600


def convert_under_limit(limit, *args):
    """quorvane convert in a shell that set the limit of open files first (`ulimit` words)."""
    env = dict(os.environ)
    env.pop("QUORVANE_UID_ROOT", None)
    command = f"ulimit {limit} && exec {shlex.quote(QUORVANE)} convert " + " ".join(shlex.quote(str(a)) for a in args)
    return subprocess.run(["/bin/bash", "-c", command], capture_output=True, text=True, env=env, timeout=600)


class ManyFolders(TempFolderCase):
    def test_six_hundred_folders_under_a_lowered_limit(self):
        folders = []
        for i in range(FOLDERS):
            folder = self.dir / f"f{i:03d}"
            folder.mkdir()
            ds = pydicom.dcmread(PYDICOM_FILES / "CT_small.dcm")
            ds.InstanceNumber = i + 1
            ds.save_as(folder / "IM1")
            folders.append(folder)
        # A soft limit far below two descriptors per folder: raised to the hard one at start.
        first = convert_under_limit("-Sn 256", *folders)
        self.assertEqual(first.returncode, 0, first.stderr[-2000:])
        self.assertEqual(first.stdout.splitlines()[-1].split(":")[0], f"Wrote {FOLDERS} files to {FOLDERS} folders")
        # Into the New_DICOM folders now there, under a hard limit of about two per folder.
        again = convert_under_limit(f"-n {2 * FOLDERS + 64}", *folders)
        self.assertEqual(again.returncode, 0, again.stderr[-2000:])
        for folder in (folders[0], folders[-1]):
            self.assertEqual(sorted(p.name for p in (folder / "New_DICOM").iterdir()), ["IM1.dcm"])


class NoEmptyFolderLeft(TempFolderCase):
    def study(self, name, count=3):
        folders = []
        for i in range(count):
            folder = self.dir / name / f"s{i}"
            self.copy_source("CT_small.dcm", folder)
            folders.append(folder)
        return folders

    def test_a_refused_run_leaves_no_folder_it_made(self):
        folders = self.study("refused")
        (folders[0] / "New_DICOM").mkdir()  # there before: it stays
        wrong_size = self.dir / "v.nii"
        write_nifti(wrong_size, np.zeros((3, 8, 8)))
        result = self.convert("--nifti", wrong_size, "--geometry", "ignore", *folders)
        self.assertEqual(result.returncode, 1)
        self.assertIn("nothing written", result.stderr)
        self.assertTrue((folders[0] / "New_DICOM").is_dir())
        self.assertEqual([f.name for f in folders[1:] if (f / "New_DICOM").exists()], [])

    def test_an_interrupted_run_leaves_no_folder_it_made(self):
        # The NIfTI pair's .img is a pipe that no one writes: the run waits on it, after
        # its New_DICOM folders were made and locked, for as long as the test wants.
        nifti = self.dir / "v.hdr"
        write_nifti(self.dir / "v.nii", np.zeros((3, 128, 128)))
        header = bytearray((self.dir / "v.nii").read_bytes()[:348])
        header[108:112] = bytes(4)  # vox_offset 0
        header[344:348] = b"ni1\0"
        nifti.write_bytes(bytes(header))
        os.mkfifo(self.dir / "v.img")
        for signal_number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=signal_number):
                folders = self.study(f"signal{int(signal_number)}")
                (folders[0] / "New_DICOM").mkdir()
                env = dict(os.environ)
                env.pop("QUORVANE_UID_ROOT", None)
                run = subprocess.Popen([QUORVANE, "convert", "--nifti", str(nifti), *map(str, folders)],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
                deadline = time.monotonic() + 60
                while not all((f / "New_DICOM").is_dir() for f in folders) and time.monotonic() < deadline:
                    self.assertIsNone(run.poll(), run.stderr.read() if run.poll() is not None else "")
                    time.sleep(0.01)
                self.assertTrue(all((f / "New_DICOM").is_dir() for f in folders))
                self.assertIsNone(run.poll())  # waiting on the pipe
                run.send_signal(signal_number)
                run.wait(timeout=60)
                run.stderr.close()
                self.assertEqual(run.returncode, -signal_number)
                self.assertTrue((folders[0] / "New_DICOM").is_dir())
                self.assertEqual([f.name for f in folders[1:] if (f / "New_DICOM").exists()], [])


if __name__ == "__main__":
    main()

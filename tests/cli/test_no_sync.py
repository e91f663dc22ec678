#!/usr/bin/python3
"""convert --no-sync writes the same files as a conversion that waits for the disk: only the new
UIDs, drawn afresh by every run, differ.

Run: /usr/bin/python3 test_no_sync.py QUORVANE_BINARY SOURCE_DIR
"""
import os
import sys

import pydicom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from convert_checks import TempFolderCase, main, run_quorvane  # noqa: E402

UID_KEYWORDS = ("SeriesInstanceUID", "SOPInstanceUID")


def without_uids(path):
    """The file's bytes with its new UIDs blanked (same lengths), and the file meta's copy too."""
    data = bytearray(path.read_bytes())
    ds = pydicom.dcmread(path)
    for uid in {str(getattr(ds, k)) for k in UID_KEYWORDS}:
        data = data.replace(uid.encode(), b"x" * len(uid))
    return bytes(data)


class NoSync(TempFolderCase):
    def test_no_sync_writes_the_same_files(self):
        self.assertEqual(run_quorvane("demo", "--quiet", self.dir / "demo").returncode, 0)
        study = self.dir / "demo" / "dicom"
        nifti = self.dir / "demo" / "processed.nii"
        written = {}
        for args in ([], ["--no-sync"]):
            with self.subTest(args=args):
                result = self.convert("--nifti", nifti, "--series-number", "77", *args, study,
                                      templates_root=study)
                self.assertRunOk(result)
                self.assertRegex(result.stdout.splitlines()[-1], r"^Wrote \d+ files to ")
                outputs = sorted((study / "New_DICOM").iterdir())
                written[bool(args)] = {p.name: without_uids(p) for p in outputs}
        self.assertTrue(written[False])
        self.assertEqual(written[True], written[False])


if __name__ == "__main__":
    main()

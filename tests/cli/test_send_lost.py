#!/usr/bin/python3
"""quorvane send to a peer that fails mid-way (DCMTK's storescp made to abort each association after a
file arrives, or to answer too late): every file is named, none counted as stored, and each next file
goes on a fresh association, so a late answer is never taken for another file's.

Run: /usr/bin/python3 test_send_lost.py QUORVANE_BINARY SOURCE_DIR
"""
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from convert_checks import PYDICOM_FILES, main, run_quorvane  # noqa: E402
from pacs_fixture import StoreScp  # noqa: E402

FILES = [PYDICOM_FILES / name for name in ("CT_small.dcm", "MR_small.dcm", "MR_small_implicit.dcm")]


@unittest.skipUnless(shutil.which("storescp"), "DCMTK's storescp is not installed")
class LostAssociations(unittest.TestCase):
    def check_every_file_failed(self, result, target, reason):
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "Sent 0 of %d files to %s\n" % (len(FILES), target))
        self.assertEqual(result.stderr.splitlines(),
                         ["quorvane send: Not sent: %s (%s)" % (path, reason) for path in FILES])

    def test_an_association_aborted_after_each_file_is_opened_again_for_the_next(self):
        scp = StoreScp("--abort-after")
        try:
            result = run_quorvane("send", "--to", scp.target, *FILES)
            self.check_every_file_failed(result, scp.target, "Peer aborted Association (or never connected)")
        finally:
            scp.stop()

    def test_an_answer_that_comes_too_late_fails_its_file_only(self):
        # Each association in its own process, each store answered after 3 s: the first file's answer
        # comes while the second waits for its own, on the same association if it were kept.
        scp = StoreScp("--fork", "--sleep-during", "3")
        try:
            result = run_quorvane("send", "--timeout", "2", "--to", scp.target, *FILES)
            self.check_every_file_failed(result, scp.target, "no answer from the PACS within 2 s")
        finally:
            scp.stop()


if __name__ == "__main__":
    main()

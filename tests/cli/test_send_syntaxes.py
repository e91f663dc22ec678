#!/usr/bin/python3
"""quorvane send to a PACS that takes only Implicit and Explicit VR Little Endian (a real Orthanc on
loopback): a file stays in its own syntax where the PACS takes it, an uncompressed one goes in a syntax
the PACS takes, a compressed one is named as not taken and the others still go.

Run: /usr/bin/python3 test_send_syntaxes.py QUORVANE_BINARY SOURCE_DIR
"""
import os
import sys
import unittest

import pydicom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from convert_checks import PYDICOM_FILES, main, run_quorvane  # noqa: E402
from pacs_fixture import OrthancCase, have_orthanc  # noqa: E402

IMPLICIT, EXPLICIT = "1.2.840.10008.1.2", "1.2.840.10008.1.2.1"


@unittest.skipUnless(have_orthanc(), "Orthanc is not installed")
class SendToALittleEndianPacs(OrthancCase):
    @classmethod
    def orthanc_settings(cls):
        return {"extra": {"AcceptedTransferSyntaxes": [IMPLICIT, EXPLICIT]}}

    def stored_syntax(self):
        (instance, _), = self.orthanc.instances().values()
        return self.orthanc.get("/instances/%s/metadata/TransferSyntax" % instance, raw=True).decode()

    def test_what_the_pacs_takes_and_what_it_does_not(self):
        cases = [  # file, the syntax it is stored in (None: not taken)
            ("MR_small_implicit.dcm", IMPLICIT),
            ("CT_small.dcm", EXPLICIT),
            ("MR_small_bigendian.dcm", EXPLICIT),
            ("MR_small_jp2klossless.dcm", None),
        ]
        for name, syntax in cases:
            with self.subTest(name):
                self.orthanc.delete_everything()
                path = PYDICOM_FILES / name
                result = run_quorvane("send", "--to", self.orthanc.target, path)
                if syntax is None:
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stderr,
                                     "quorvane send: Not sent: %s (the PACS does not take MRImageStorage in "
                                     "JPEG 2000 (Lossless only))\n" % path)
                    self.assertEqual(result.stdout, "Sent 0 of 1 file to %s\n" % self.orthanc.target)
                    self.assertEqual(self.orthanc.instances(), {})
                    continue
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual(self.stored_syntax(), syntax)
                ours = pydicom.dcmread(str(path))
                (instance, _), = self.orthanc.instances().values()
                theirs = pydicom.dcmread(pydicom.filebase.DicomBytesIO(
                    self.orthanc.get("/instances/%s/file" % instance, raw=True)))
                self.assertTrue((theirs.pixel_array == ours.pixel_array).all())

    def test_one_file_not_taken_does_not_stop_the_others(self):
        files = [PYDICOM_FILES / n for n in ("CT_small.dcm", "MR_small_jp2klossless.dcm", "MR_small_implicit.dcm")]
        result = run_quorvane("send", "--to", self.orthanc.target, *files)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "Sent 2 of 3 files to %s\n" % self.orthanc.target)
        self.assertIn("Not sent: %s" % files[1], result.stderr)
        self.assertEqual(len(self.orthanc.instances()), 2)


if __name__ == "__main__":
    main()

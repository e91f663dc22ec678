#!/usr/bin/python3
"""quorvane send, echo and convert --send against a real Orthanc on loopback (one per run of this file):
what arrives is checked through Orthanc's REST API against pydicom's reading of the files sent.

Run: /usr/bin/python3 test_send.py QUORVANE_BINARY SOURCE_DIR
"""
import fcntl
import hashlib
import os
import sys
import unittest

import pydicom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from convert_checks import (PYDICOM_FILES, main, progress_and_lines, run_on_terminal, run_quorvane,  # noqa: E402
                            tree_hashes, write_demo_study)
from pacs_fixture import OrthancCase, free_port, have_orthanc  # noqa: E402

# Orthanc answers a failure status for any instance of this patient (a filter that returns false is
# answered with success, the instance dropped; one that fails is answered with a refusal).
REFUSED_PATIENT = "QV-REFUSED"
FILTER = """
function ReceivedInstanceFilter(dicom, origin, info)
  if dicom.PatientID == "%s" then
    error("refused by the test")
  end
  return true
end
""" % REFUSED_PATIENT
# A SOP class the PACS does not know, and so does not take.
UNKNOWN_SOP_CLASS = "1.2.826.0.1.3680043.9.7433.1.99"


def pixel_hash(data):
    return hashlib.sha256(pydicom.dcmread(pydicom.filebase.DicomBytesIO(data)).PixelData).hexdigest()


def file_pixel_hash(path):
    return hashlib.sha256(pydicom.dcmread(str(path)).PixelData).hexdigest()


@unittest.skipUnless(have_orthanc(), "Orthanc is not installed")
class Send(OrthancCase):
    @classmethod
    def orthanc_settings(cls):
        return {"lua": FILTER}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.dir = cls.class_folder("qv_send_")
        # The sample study, its New_DICOM left out: it is written again by convert --send.
        cls.study = write_demo_study(cls.dir / "study")
        cls.templates = sorted((cls.study / "dicom").glob("*.dcm"))

    def test_converted_series_arrives_whole_beside_its_original_in_the_study(self):
        sent = run_quorvane("send", "--to", self.orthanc.target, self.study / "dicom")
        self.assertEqual(sent.returncode, 0, sent.stderr)
        # The folder's own files only: New_DICOM inside it is not entered.
        self.assertEqual(sent.stdout.splitlines()[-1],
                         "Sent %d of %d files to %s" % (len(self.templates), len(self.templates),
                                                        self.orthanc.target))
        before = tree_hashes(self.study / "dicom")
        converted = run_quorvane("convert", "-q", "--nifti", self.study / "processed.nii", "--send",
                                 self.orthanc.target, self.study / "dicom")
        self.assertEqual(converted.returncode, 0, converted.stderr)
        self.assertEqual(tree_hashes(self.study / "dicom"), before, "the templates stay as they were")
        self.assertEqual(converted.stdout.splitlines()[-1],
                         "Sent %d of %d files to %s" % (len(self.templates), len(self.templates),
                                                        self.orthanc.target))

        new_files = sorted((self.study / "dicom" / "New_DICOM").glob("*.dcm"))
        self.assertEqual(len(new_files), len(self.templates))
        expected = {}
        for path in self.templates + new_files:
            ds = pydicom.dcmread(str(path))
            expected[ds.SOPInstanceUID] = (ds, file_pixel_hash(path))
        stored = self.orthanc.instances()
        self.assertEqual(set(stored), set(expected))
        self.assertEqual(len(self.orthanc.get("/studies")), 1, "one study: the original")
        self.assertEqual(len(self.orthanc.get("/series")), 2, "the original series and the new one")
        for uid, (instance, tags) in stored.items():
            ds, hashed = expected[uid]
            with self.subTest(uid=uid):
                self.assertEqual(tags["StudyInstanceUID"], ds.StudyInstanceUID)
                self.assertEqual(tags["SeriesInstanceUID"], ds.SeriesInstanceUID)
                self.assertEqual(int(tags["SeriesNumber"]), int(ds.SeriesNumber))
                self.assertEqual(pixel_hash(self.orthanc.get("/instances/%s/file" % instance, raw=True)),
                                 hashed)

    def test_a_file_the_pacs_refuses_is_named_and_the_others_are_stored(self):
        folder = self.dir / "refusal"
        folder.mkdir(exist_ok=True)
        uids = []
        for n, template in enumerate(self.templates[:4]):
            ds = pydicom.dcmread(str(template))
            ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = pydicom.uid.generate_uid()
            if n == 1:
                ds.PatientID = REFUSED_PATIENT
            if n == 2:
                ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID = UNKNOWN_SOP_CLASS
            ds.save_as(str(folder / ("IM%d.dcm" % n)), write_like_original=True)
            uids.append(ds.SOPInstanceUID)
        (folder / "notes.txt").write_text("not a DICOM file\n")
        result = run_quorvane("send", "--to", self.orthanc.target, folder)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.splitlines(),
                         ["Skipped 1 file that is not DICOM in the folders",
                          "Sent 2 of 4 files to " + self.orthanc.target])
        self.assertEqual(result.stderr.splitlines(), [
            "quorvane send: Not sent: %s (the PACS refused it, status A700 Refused: OutOfResources)"
            % (folder / "IM1.dcm"),
            "quorvane send: Not sent: %s (the PACS does not take %s)" % (folder / "IM2.dcm", UNKNOWN_SOP_CLASS)])
        self.assertEqual(set(self.orthanc.instances()), {uids[0], uids[3]})

    def test_a_file_named_that_is_not_dicom_is_not_sent_and_counts_as_a_failure(self):
        text = self.dir / "plain.txt"
        text.write_text("hello\n")
        result = run_quorvane("send", "--to", self.orthanc.target, text, self.templates[0])
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "Sent 1 of 2 files to %s\n" % self.orthanc.target)
        self.assertRegex(result.stderr, r"^quorvane send: Not sent: .*plain\.txt \(not a DICOM file")
        self.assertEqual(len(self.orthanc.instances()), 1)

    def test_progress_on_a_terminal_counts_the_files_and_shares_no_line(self):
        text = self.dir / "progress.txt"
        text.write_text("hello\n")
        status, stdout, stderr = run_on_terminal("send", "--to", self.orthanc.target, *self.templates[:3], text)
        self.assertEqual((status, stdout), (1, "Sent 3 of 4 files to %s\n" % self.orthanc.target))
        frames, lines = progress_and_lines(self, stderr)
        self.assertEqual(frames, ["Sending %d/4" % n for n in range(1, 5)])
        self.assertEqual(len(lines), 1)
        self.assertRegex(lines[0], r"^quorvane send: Not sent: .*progress\.txt \(not a DICOM file")

    def test_each_file_goes_in_its_own_transfer_syntax(self):
        for name in ("CT_small.dcm", "MR_small_implicit.dcm", "MR_small_bigendian.dcm", "MR_small_RLE.dcm",
                     "MR_small_jp2klossless.dcm", "JPEG-lossy.dcm"):
            with self.subTest(name):
                self.orthanc.delete_everything()
                path = PYDICOM_FILES / name
                result = run_quorvane("send", "--to", self.orthanc.target, path)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                (instance, _), = self.orthanc.instances().values()
                syntax = self.orthanc.get("/instances/%s/metadata/TransferSyntax" % instance, raw=True).decode()
                self.assertEqual(syntax, pydicom.dcmread(str(path)).file_meta.TransferSyntaxUID)
                stored = self.orthanc.get("/instances/%s/file" % instance, raw=True)
                self.assertEqual(pixel_hash(stored), file_pixel_hash(path))

    def test_a_folder_being_written_or_left_half_saved_is_not_sent(self):
        folder = self.dir / "busy" / "New_DICOM"
        folder.mkdir(parents=True, exist_ok=True)
        for template in self.templates[:2]:
            (folder / template.name).write_bytes(template.read_bytes())
        # A conversion holds its New_DICOM exclusively while it runs.
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            for argument in (folder, folder / self.templates[0].name):
                with self.subTest(argument=argument.name):
                    result = run_quorvane("send", "--to", self.orthanc.target, argument)
                    self.assertEqual((result.returncode, result.stdout), (1, ""))
                    self.assertEqual(result.stderr, "quorvane send: a conversion is writing into %s; send it once "
                                                    "that is done\n" % folder)
        finally:
            os.close(fd)
        # A run stopped while its files took their places leaves its journal; the series may be mixed.
        (folder / ".quorvane-commit.journal").write_bytes(b"")
        result = run_quorvane("send", "--to", self.orthanc.target, folder)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "quorvane send: %s holds a save that a stopped run left half done; a "
                                        "conversion into it finishes it first\n" % folder)
        self.assertEqual(self.orthanc.instances(), {})
        (folder / ".quorvane-commit.journal").unlink()
        result = run_quorvane("send", "--to", self.orthanc.target, folder)
        self.assertEqual((result.returncode, result.stdout), (0, "Sent 2 of 2 files to %s\n" % self.orthanc.target))

    def test_echo_answers(self):
        result = run_quorvane("echo", "--to", self.orthanc.target, "--calling-ae", "SOMEONE")
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, "Echo from %s: ok\n" % self.orthanc.target, ""))

    def test_wrong_called_ae_title_is_refused_and_nothing_is_stored(self):
        target = "NOTORTHANC@127.0.0.1:%d" % self.orthanc.dicom_port
        for command in (["echo", "--to", target], ["send", "--to", target, self.templates[0]]):
            with self.subTest(command=command[0]):
                result = run_quorvane(*command)
                self.assertEqual((result.returncode, result.stdout), (1, ""))
                self.assertEqual(result.stderr,
                                 "quorvane %s: %s refused the association (is NOTORTHANC its AE title, and "
                                 "QUORVANE one it accepts?)\n" % (command[0], target))
        self.assertEqual(self.orthanc.instances(), {})

    def test_closed_port_is_a_clear_error(self):
        target = "ORTHANC@127.0.0.1:%d" % free_port()
        for command in (["echo", "--to", target], ["send", "--to", target, self.templates[0]]):
            with self.subTest(command=command[0]):
                result = run_quorvane(*command)
                self.assertEqual((result.returncode, result.stdout), (1, ""))
                self.assertRegex(result.stderr, r"^quorvane %s: cannot reach %s: .+\n$" % (command[0], target))

    def test_convert_whose_send_fails_keeps_the_series_written_and_says_so(self):
        study = self.dir / "unsent"
        study.mkdir(exist_ok=True)
        for template in self.templates:
            (study / template.name).write_bytes(template.read_bytes())
        target = "ORTHANC@127.0.0.1:%d" % free_port()
        result = run_quorvane("convert", "-q", "--send", target, study)
        self.assertEqual(result.returncode, 1)
        self.assertIn("Wrote %d files to " % len(self.templates), result.stdout)
        self.assertRegex(result.stderr.splitlines()[-1],
                         r"^quorvane convert: cannot reach %s: .+; the new series is written but not sent$" % target)
        self.assertEqual(len(list((study / "New_DICOM").glob("*.dcm"))), len(self.templates))

    def test_bad_options_are_one_line_and_send_nothing(self):
        cases = [
            (["--to", "ORTHANC127.0.0.1:4242"], "the PACS 'ORTHANC127.0.0.1:4242' is not AE@HOST:PORT"),
            (["--to", "ORTHANC@127.0.0.1"], "the PACS 'ORTHANC@127.0.0.1' is not AE@HOST:PORT"),
            (["--to", "ORTHANC@127.0.0.1:0"], "the port '0' is not a number from 1 to 65535"),
            (["--to", "ORTHANC@127.0.0.1:65536"], "the port '65536' is not a number from 1 to 65535"),
            (["--to", "ORTHANC@127.0.0.1:42x"], "the port '42x' is not a number from 1 to 65535"),
            (["--to", "@127.0.0.1:4242"], "the called AE title is empty"),
            (["--to", "A_TITLE_OF_17_CHAR@h:1"], "the called AE title 'A_TITLE_OF_17_CHAR' is longer than 16"),
            (["--to", "ORTHANC@:4242"], "the PACS 'ORTHANC@:4242' names no host"),
            (["--to", "ORTHANC@h:1", "--calling-ae", "A\\B"], "the calling AE title 'A\\B' holds a character"),
            (["--to", "ORTHANC@h:1", "--timeout", "0"], "--timeout needs whole seconds from 1 to 86400, not '0'"),
            (["--to", "ORTHANC@h:1", "--timeout", "2.5"], "--timeout needs whole seconds from 1 to 86400"),
            (["--to", "ORTHANC@h:1", "--cert", "c.pem"], "--cert, --key and --trust are for TLS: give --tls"),
            (["--to", "ORTHANC@h:1", "--tls"], "--tls needs --trust FILE"),
            ([], "give the PACS: --to AE@HOST:PORT"),
        ]
        for options, message in cases:
            with self.subTest(options=options):
                result = run_quorvane("send", *options, self.templates[0])
                self.assertEqual((result.returncode, result.stdout), (2, ""), result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("quorvane send: " + message), result.stderr)
        # convert refuses a bad --send before it writes anything.
        study = self.dir / "bad_send"
        study.mkdir(exist_ok=True)
        (study / "IM1.dcm").write_bytes(self.templates[0].read_bytes())
        result = run_quorvane("convert", "--send", "ORTHANC@127.0.0.1", study)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr, "quorvane convert: the PACS 'ORTHANC@127.0.0.1' is not AE@HOST:PORT "
                                        "(AE@HOST:PORT, as ORTHANC@127.0.0.1:4242)\n")
        self.assertFalse((study / "New_DICOM").exists())
        self.assertEqual(self.orthanc.instances(), {})


if __name__ == "__main__":
    main()

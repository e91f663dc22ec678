#!/usr/bin/python3
"""The demo study as a clinician finds it in a real Orthanc (one per run of this file): the original
series, two derived series written into two folders, and the segmentation, all in the original study.

Run: /usr/bin/python3 test_pacs_study.py QUORVANE_BINARY SOURCE_DIR
"""
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import pydicom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from convert_checks import main, run_quorvane, tree_hashes, write_demo_study  # noqa: E402
from pacs_fixture import AE_TITLE, OrthancCase, free_port, have_orthanc  # noqa: E402

SEGMENTATION_STORAGE = "1.2.840.10008.5.1.4.1.1.66.4"
# Orthanc answers a failure status for an instance of this description.
REFUSED_DESCRIPTION = "Refused"
FILTER = """
function ReceivedInstanceFilter(dicom, origin, info)
  if dicom.SeriesDescription == "%s" then
    error("refused by the test")
  end
  return true
end
""" % REFUSED_DESCRIPTION


@unittest.skipUnless(have_orthanc(), "Orthanc is not installed")
class PacsStudy(OrthancCase):
    @classmethod
    def orthanc_settings(cls):
        return {"lua": FILTER}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.dir = cls.class_folder("qv_pacs_study_")
        cls.study = write_demo_study(cls.dir / "study")
        cls.dicom = cls.study / "dicom"
        cls.templates = sorted(cls.dicom.glob("*.dcm"))
        first = pydicom.dcmread(str(cls.templates[0]), stop_before_pixels=True)
        cls.study_uid = first.StudyInstanceUID
        cls.original_series = first.SeriesInstanceUID
        cls.original_number = int(first.SeriesNumber)

    def quorvane(self, *args):
        result = run_quorvane(*args)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def send_originals(self):
        sent = self.quorvane("send", "--to", self.orthanc.target, self.dicom)
        self.assertEqual(sent.stdout.splitlines()[-1], "Sent %d of %d files to %s"
                         % (len(self.templates), len(self.templates), self.orthanc.target))

    def template_hashes(self):
        return {p: h for p, h in tree_hashes(self.dicom).items() if Path(p).parent == self.dicom}

    def stored_series(self):
        """Series Instance UID -> (main tags, instance count, an instance's simplified tags), and the
        studies Orthanc holds (by Study Instance UID)."""
        studies = [self.orthanc.get("/studies/%s" % s)["MainDicomTags"]["StudyInstanceUID"]
                   for s in self.orthanc.get("/studies")]
        series = {}
        for orthanc_id in self.orthanc.get("/series"):
            info = self.orthanc.get("/series/%s" % orthanc_id)
            tags = self.orthanc.get("/instances/%s/simplified-tags" % info["Instances"][0])
            series[info["MainDicomTags"]["SeriesInstanceUID"]] = (info["MainDicomTags"], len(info["Instances"]),
                                                                  tags)
        return studies, series

    def test_two_derived_series_in_two_folders_arrive_beside_the_original_in_its_study(self):
        self.send_originals()
        templates_before = self.template_hashes()
        # The demo's Series Description element holds 14 characters: both texts fit in place.
        self.quorvane("convert", "-q", "--nifti", self.study / "processed.nii", "--series-description",
                      "Smoothed", "--output-folder", "Smoothed", "--send", self.orthanc.target, self.dicom)
        self.quorvane("convert", "-q", "--nifti", self.study / "labels.nii", "--output-folder", "Labels",
                      "--series-description", "Labels", "--series-number", "54", self.dicom)
        self.quorvane("send", "--to", self.orthanc.target, self.dicom / "Labels")
        self.assertEqual(self.template_hashes(), templates_before, "the templates stay as they were")

        studies, series = self.stored_series()
        self.assertEqual(studies, [self.study_uid], "one study: the original one")
        self.assertEqual(len(series), 3, "the original series and two new ones")
        self.assertIn(self.original_series, series)
        self.assertEqual(series[self.original_series][2]["ImageType"].split("\\")[0], "ORIGINAL")
        new = {tags["SeriesDescription"]: (int(tags["SeriesNumber"]), count, instance["ImageType"])
               for uid, (tags, count, instance) in series.items() if uid != self.original_series}
        self.assertEqual(sorted(new), ["Labels", "Smoothed"])
        # The demo's converted series and segmentation beside the templates hold the original's number plus
        # 50 and 51: the first derived series takes the next free one.
        for description, number in (("Smoothed", self.original_number + 52), ("Labels", 54)):
            with self.subTest(description=description):
                stored_number, count, image_type = new[description]
                self.assertEqual(stored_number, number)
                self.assertEqual(count, len(self.templates), "every file of the series arrived")
                self.assertEqual(image_type.split("\\")[0], "DERIVED")
                folder = self.dicom / description
                self.assertEqual(len(list(folder.glob("*.dcm"))), len(self.templates),
                                 "each folder keeps its own series")

    def test_a_series_stored_compressed_comes_back_uncompressed_into_its_study(self):
        # The PACS handed the series out as JPEG Lossless: the derived series is written uncompressed from
        # it and arrives beside the original, every instance with the original's values.
        self.send_originals()
        compressed = self.dir / "compressed"
        compressed.mkdir(exist_ok=True)
        for template in self.templates:
            subprocess.run(["dcmcjpeg", str(template), str(compressed / template.name)], check=True,
                           capture_output=True, timeout=60)
        self.quorvane("convert", "-q", "--series-description", "Smoothed", "--send", self.orthanc.target,
                      compressed)
        studies, series = self.stored_series()
        self.assertEqual(studies, [self.study_uid])
        self.assertEqual(len(series), 2)
        (uid, (tags, count, _)), = [(u, v) for u, v in series.items() if u != self.original_series]
        self.assertEqual((tags["SeriesDescription"], count), ("Smoothed", len(self.templates)))
        for template in self.templates[:2]:
            new = pydicom.dcmread(str(compressed / "New_DICOM" / template.name))
            self.assertEqual(new.file_meta.TransferSyntaxUID, "1.2.840.10008.1.2.1")
            stored = pydicom.dcmread(pydicom.filebase.DicomBytesIO(
                self.orthanc.get("/instances/%s/file" % self.orthanc.instances()[new.SOPInstanceUID][0], raw=True)))
            self.assertEqual(stored.PixelData, pydicom.dcmread(str(template)).PixelData)

    def assert_segmentation_in_the_original_study(self, segmentation):
        studies, series = self.stored_series()
        self.assertEqual(studies, [self.study_uid])
        written = pydicom.dcmread(str(segmentation), stop_before_pixels=True)
        self.assertEqual(sorted(series), sorted([self.original_series, written.SeriesInstanceUID]))
        tags, count, instance = series[written.SeriesInstanceUID]
        self.assertEqual((tags["Modality"], count), ("SEG", 1))
        self.assertEqual((instance["SOPClassUID"], instance["SOPInstanceUID"]),
                         (SEGMENTATION_STORAGE, written.SOPInstanceUID))
        self.assertEqual(instance["FrameOfReferenceUID"], written.FrameOfReferenceUID)
        stored = pydicom.dcmread(pydicom.filebase.DicomBytesIO(
            self.orthanc.get("/instances/%s/file" % self.orthanc.instances()[written.SOPInstanceUID][0],
                             raw=True)))
        self.assertEqual(stored.PixelData, pydicom.dcmread(str(segmentation)).PixelData,
                         "the frames arrive as written")

    def test_segmentation_sent_by_seg_and_by_storescu_is_stored_in_the_original_study(self):
        self.send_originals()
        output = self.dir / "seg_sent" / "labels_seg.dcm"
        output.parent.mkdir(exist_ok=True)
        made = self.quorvane("seg", "-q", "--nifti", self.study / "labels.nii", "--labels",
                             self.study / "labels.json", "--output", output, "--send", self.orthanc.target,
                             self.dicom)
        self.assertEqual(made.stdout.splitlines()[-1], "Sent 1 of 1 file to " + self.orthanc.target)
        self.assertTrue(made.stdout.splitlines()[-2].startswith("Wrote %s: 2 segments" % output),
                        made.stdout)
        self.assert_segmentation_in_the_original_study(output)

        # The toolkit's own sender, proposing only the file's own class, is taken the same way.
        self.orthanc.delete_everything()
        self.send_originals()
        storescu = subprocess.run(["storescu", "-R", "-aec", AE_TITLE, "127.0.0.1",
                                   str(self.orthanc.dicom_port), str(output)], capture_output=True, text=True)
        self.assertEqual(storescu.returncode, 0, storescu.stderr)
        self.assert_segmentation_in_the_original_study(output)

    def test_segmentation_the_pacs_refuses_stays_written_and_is_named(self):
        output = self.dir / "seg_refused" / "labels_seg.dcm"
        output.parent.mkdir(exist_ok=True)
        made = run_quorvane("seg", "-q", "--nifti", self.study / "labels.nii", "--output", output,
                            "--series-description", REFUSED_DESCRIPTION, "--send", self.orthanc.target, self.dicom)
        self.assertEqual(made.returncode, 1, made.stderr)
        self.assertEqual(made.stdout.splitlines()[-1], "Sent 0 of 1 file to " + self.orthanc.target)
        lines = made.stderr.splitlines()
        self.assertEqual(len(lines), 2, made.stderr)
        self.assertTrue(lines[0].startswith("quorvane seg: Not sent: %s (" % output), lines[0])
        self.assertEqual(lines[1], "quorvane seg: the segmentation %s is written but not sent (the reason "
                                   "above)" % output)
        self.assertEqual(pydicom.dcmread(str(output), stop_before_pixels=True).SeriesDescription,
                         REFUSED_DESCRIPTION)
        self.assertEqual(self.orthanc.get("/instances"), [])

    def test_seg_whose_send_fails_keeps_the_file_and_names_it(self):
        output = self.dir / "seg_unsent" / "labels_seg.dcm"
        output.parent.mkdir(exist_ok=True)
        target = "%s@127.0.0.1:%d" % (AE_TITLE, free_port())  # nothing listens there
        made = run_quorvane("seg", "-q", "--nifti", self.study / "labels.nii", "--output", output, "--send",
                            target, "--timeout", "5", self.dicom)
        self.assertEqual(made.returncode, 1, made.stderr)
        self.assertTrue(made.stdout.startswith("Segments: "), made.stdout)
        self.assertIn("Wrote %s: " % output, made.stdout)
        self.assertEqual(len(made.stderr.splitlines()), 1, made.stderr)
        self.assertRegex(made.stderr, r"^quorvane seg: cannot reach %s: .*; the segmentation %s is written "
                         r"but not sent\n$" % (target.replace(".", r"\."), output))
        self.assertEqual(pydicom.dcmread(str(output), stop_before_pixels=True).SOPClassUID,
                         SEGMENTATION_STORAGE, "the file stays written whole")
        self.assertEqual(self.orthanc.get("/instances"), [])


class SendOptions(unittest.TestCase):
    def setUp(self):
        self._temp = tempfile.TemporaryDirectory(prefix="qv_seg_send_")
        self.dir = Path(self._temp.name)
        self.addCleanup(self._temp.cleanup)

    def test_send_options_at_fault_are_usage_errors(self):
        # Checked with the other options: the label map and the series are not even looked for.
        target = "%s@127.0.0.1:%d" % (AE_TITLE, free_port())
        output = self.dir / "seg" / "labels_seg.dcm"
        for args, message in ((["--tls"], "give the PACS: --send AE@HOST:PORT"),
                              (["--send", "ORTHANC@127.0.0.1"], "is not AE@HOST:PORT"),
                              (["--send", target, "--cert", "c.pem"], "give --tls"),
                              (["--send", target, "--timeout", "0"], "--timeout")):
            with self.subTest(args=args):
                made = run_quorvane("seg", "--nifti", self.dir / "labels.nii", "--output", output, *args,
                                    self.dir / "dicom")
                self.assertEqual((made.returncode, made.stdout), (2, ""))
                self.assertIn(message, made.stderr.splitlines()[0])


if __name__ == "__main__":
    main()

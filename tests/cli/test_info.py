"""quorvane info: the record of each file as text lines or JSON, checked
against pydicom on real files and on small files written here.

Run: /usr/bin/python3 test_info.py QUORVANE_BINARY SOURCE_DIR"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import warnings
from collections import OrderedDict

BINARY = sys.argv[1] if len(sys.argv) > 1 else "build/quorvane"
PYDICOM_FILES = "/usr/lib/python3/dist-packages/pydicom/data/test_files"

TEXT_FIELDS_ARRAYS = {"ImagePositionPatient": 3, "ImageOrientationPatient": 6, "PixelSpacing": 2}
FLAGS = {"IsDicom", "ImplicitVR", "LittleEndian", "IsRGB", "HasMetaHeader", "HasPreamble", "RescaleSlopeIsZero"}
FLOATS = {"RescaleIntercept", "RescaleSlope", "EchoTime", "RepetitionTime", "MagneticFieldStrength",
          "Private700D1000", "FlipAngle", "InversionTime", "ReconstructionDiameter", "PercentPhaseFieldOfView"}


def run(*args):
    result = subprocess.run([BINARY, "info", *args], capture_output=True)
    return result.returncode, result.stdout.decode("utf-8"), result.stderr.decode("utf-8")


def element(group, elem, vr, value):
    """An explicit VR little endian element."""
    if len(value) % 2:
        value += b" " if vr != "UI" else b"\0"
    return struct.pack("<HH2sH", group, elem, vr.encode(), len(value)) + value


def small_file(*elements):
    body = element(0x0008, 0x0016, "UI", b"1.2.840.10008.5.1.4.1.1.4")
    return b"\0" * 128 + b"DICM" + body + b"".join(elements)


class InfoCommand(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def write(self, name, data):
        path = os.path.join(self.tmp.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def json_records(self, *paths):
        code, out, err = run("--json", *paths)
        return code, json.loads(out, object_pairs_hook=OrderedDict), err

    def test_json_keys_types_and_text_lines_share_one_order(self):
        path = self.write("mr.dcm", small_file(
            element(0x0008, 0x0060, "CS", b"MR"),
            element(0x0010, 0x0010, "PN", b"M\xfcller^\"Q\"\\x"),
            element(0x0018, 0x0081, "DS", b"0.1"),
            element(0x0020, 0x0032, "DS", b"1\\2\\3"),
            element(0x0028, 0x1053, "DS", b"1e400")))
        code, records, _ = self.json_records(path)
        self.assertEqual(code, 0)
        self.assertEqual(len(records), 1)
        record = records[0]
        keys = list(record)
        self.assertEqual(len(keys), 103)
        self.assertEqual(keys[0], "ImageType")
        self.assertEqual(keys[-4:], ["PixelRepresentation", "BitsStored", "HighBit", "SOPClassUID"])
        for key, value in record.items():
            if key in FLAGS:
                self.assertIsInstance(value, bool, key)
            elif key in TEXT_FIELDS_ARRAYS:
                self.assertEqual(len(value), TEXT_FIELDS_ARRAYS[key], key)
            elif key in FLOATS:
                self.assertTrue(value is None or isinstance(value, (int, float)), key)
        # Latin-1 bytes, quotes and backslashes survive; floats are the shortest text.
        self.assertEqual(record["PatientName"], "M\u00fcller^\"Q\"\\x")
        self.assertEqual(record["EchoTime"], 0.1)
        self.assertIsNone(record["RescaleSlope"])  # beyond double range: no JSON number
        self.assertEqual(record["ImagePositionPatient"], ["1", "2", "3"])

        code, text, _ = run("--all", path)
        self.assertEqual(code, 0)
        lines = text.splitlines()
        self.assertEqual([line.split(":", 1)[0] for line in lines], keys)
        self.assertIn("EchoTime: 0.1", lines)
        self.assertIn("PatientName: M\u00fcller^\"Q\"\\x", lines)
        self.assertIn("ImagePositionPatient: 1\\2\\3", lines)
        self.assertIn("IsDicom: true", lines)

    def test_errors_missing_files_and_usage(self):
        bad = self.write("bad.dcm", small_file(element(0x0020, 0x0011, "IS", b"12a")))
        good = self.write("good.dcm", small_file(element(0x0020, 0x0011, "IS", b"12")))
        missing = os.path.join(self.tmp.name, "missing.dcm")
        code, records, _ = self.json_records(bad, missing, good)
        self.assertEqual(code, 1)
        self.assertEqual([("error" in r) for r in records], [True, True, False])
        self.assertIn("12a", records[0]["error"])
        self.assertEqual((records[1]["FileSize"], records[1]["IsDicom"]), (-1, False))
        self.assertEqual(records[1]["error"], "cannot be read: No such file or directory")
        self.assertEqual(records[2]["SeriesNumber"], 12)

        code, text, _ = run("--all", good, bad)
        self.assertEqual(code, 1)
        blocks = text.split("\n\n")
        self.assertEqual(len(blocks), 2)
        self.assertTrue(blocks[1].rstrip("\n").splitlines()[-1].startswith("error: "))

        self.assertEqual(run()[0], 2)
        self.assertEqual(run("--bogus", good)[0], 2)

    def test_text_mode_keeps_one_line_per_field(self):
        # Image Comments (LT) may hold line breaks; the error quotes a Latin-1 byte.
        path = self.write("lines.dcm", small_file(
            element(0x0020, 0x4000, "LT", b"line one\r\nline two\x7f"),
            element(0x0020, 0x0011, "IS", b"1\xfc")))
        code, text, _ = run("--all", path)  # run() decodes UTF-8: raw Latin-1 bytes would fail here
        self.assertEqual(code, 1)
        lines = text.splitlines()
        self.assertEqual(len(lines), 103 + 1)
        self.assertIn("ImageComments: line one\u240d\u240aline two\u2421", lines)
        self.assertTrue(lines[-1].startswith("error: "))
        self.assertIn("1\u00fc", lines[-1])
        code, records, _ = self.json_records(path)
        self.assertEqual(records[0]["ImageComments"], "line one\r\nline two\x7f")

    def test_file_names_are_shown_as_the_file_system_holds_them(self):
        # Names are UTF-8 on this system and are shown unchanged; a name that
        # is no UTF-8 falls back to Latin-1, so the output stays readable.
        data = small_file(element(0x0028, 0x0010, "US", struct.pack("<H", 4)))
        cases = [  # (folder, file) as bytes; the name shown
            (b"s\xc3\xa9ries \xc3\x9c", b"\xe6\x96\x87 1.dcm", ("s\u00e9ries \u00dc", "\u6587 1.dcm")),
            (b"plain", b"caf\xe9.dcm", ("plain", "caf\u00e9.dcm")),
        ]
        for folder, name, (shown_folder, shown_name) in cases:
            with self.subTest(shown_folder):
                directory = os.path.join(os.fsencode(self.tmp.name), folder)
                os.makedirs(directory, exist_ok=True)
                path = os.path.join(directory, name)
                with open(path, "wb") as f:
                    f.write(data)
                shown_path = os.path.join(self.tmp.name, shown_folder) + "/"
                result = subprocess.run([BINARY, "info", "--json", path], capture_output=True)
                record = json.loads(result.stdout.decode("utf-8"))[0]
                self.assertEqual((record["FilePath"], record["FileName"]), (shown_path, shown_name))
                result = subprocess.run([BINARY, "info", "--all", path], capture_output=True)
                lines = result.stdout.decode("utf-8").splitlines()
                self.assertIn("FilePath: " + shown_path, lines)
                self.assertIn("FileName: " + shown_name, lines)

    def test_real_files_against_pydicom(self):
        if not os.path.isdir(PYDICOM_FILES):
            self.skipTest("pydicom's test files are not installed")
        import pydicom
        warnings.simplefilter("ignore")
        names = ["CT_small.dcm", "MR_small.dcm", "MR_small_bigendian.dcm", "MR_small_implicit.dcm",
                 "ExplVR_BigEndNoMeta.dcm", "rtdose.dcm", "MR_small_padded.dcm"]
        paths = [os.path.join(PYDICOM_FILES, n) for n in names]
        code, records, _ = self.json_records(*paths)
        self.assertEqual(code, 0)
        for path, record in zip(paths, records):
            with self.subTest(os.path.basename(path)):
                ds = pydicom.dcmread(path, force=True)
                self.assertTrue(record["IsDicom"])
                self.assertEqual(record["FileName"], os.path.basename(path))
                self.assertEqual(record["FilePath"], os.path.dirname(path) + "/")
                self.assertEqual(record["FileSize"], os.path.getsize(path))
                self.assertEqual(record["LittleEndian"], ds.is_little_endian)
                self.assertEqual(record["ImplicitVR"], ds.is_implicit_VR)
                self.assertEqual(record["SOPInstanceUID"], ds.SOPInstanceUID)
                self.assertEqual(record["Modality"], ds.Modality)
                if "Rows" in ds:
                    self.assertEqual((record["Rows"], record["Columns"]), (ds.Rows, ds.Columns))
                if ds.get("InstanceNumber") not in (None, ""):
                    self.assertEqual(record["InstanceNumber"], int(ds.InstanceNumber))
                if "RescaleIntercept" in ds:
                    self.assertEqual(record["RescaleIntercept"], float(ds.RescaleIntercept))
                if "ImagePositionPatient" in ds:
                    self.assertEqual([float(v) for v in record["ImagePositionPatient"]],
                                     [float(v) for v in ds.ImagePositionPatient])


def unprivileged():
    """The command prefix that runs a program as a user to whom permissions apply (root reads any file)."""
    return ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []


class InfoTellsTheTruth(unittest.TestCase):
    """Files that cannot be read fail with the reason; names and texts never reach the terminal as controls;
    an icon nested in the data set does not change the image's description."""

    def setUp(self):
        self._temp = tempfile.TemporaryDirectory(prefix="qv_info_")
        self.dir = self._temp.name
        os.chmod(self.dir, 0o755)

    def tearDown(self):
        self._temp.cleanup()

    def test_files_that_cannot_be_read_fail_with_the_reason(self):
        good = os.path.join(self.dir, "good.dcm")
        with open(good, "wb") as f:
            f.write(small_file(element(0x0020, 0x0011, "IS", b"12")))
        locked = os.path.join(self.dir, "locked.dcm")
        with open(locked, "wb") as f:
            f.write(small_file())
        os.chmod(locked, 0)
        folder = os.path.join(self.dir, "folder")
        os.mkdir(folder)
        cases = [  # path, error
            (os.path.join(self.dir, "missing.dcm"), "cannot be read: No such file or directory"),
            (folder, "cannot be read: it is a folder"),
            (locked, "cannot be read: Permission denied"),
        ]
        for path, error in cases:
            with self.subTest(error):
                result = subprocess.run(unprivileged() + [BINARY, "info", "--json", good, path], capture_output=True)
                self.assertEqual(result.returncode, 1)
                records = json.loads(result.stdout.decode())
                self.assertNotIn("error", records[0])
                self.assertEqual((records[1].get("error"), records[1]["FileSize"]), (error, -1))
                self.assertEqual(result.stderr.decode(), f"quorvane info: {path}: {error}\n")
                # A file of which nothing was read has no fields to show: the error alone.
                for mode in (["--all"], []):
                    result = subprocess.run(unprivileged() + [BINARY, "info", *mode, path], capture_output=True)
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stdout.decode(), "")
                    self.assertEqual(result.stderr.decode(), f"quorvane info: {path}: {error}\n")

    def test_controls_in_names_and_texts_are_shown_as_signs(self):
        # C0 controls as their Control Pictures sign, C1 controls (U+0080..U+009F, as UTF-8 in a name or as
        # a Latin-1 byte in a text) as <U+00XX>; JSON keeps every one as an exact \u escape.
        name = b"a\x1b[2J\xc2\x9b31m\n.dcm"
        path = os.path.join(os.fsencode(self.dir), name)
        with open(path, "wb") as f:
            f.write(small_file(element(0x0010, 0x0010, "PN", b"Doe\x9b1m^\x1bJohn")))
        result = subprocess.run([BINARY, "info", path], capture_output=True)
        self.assertEqual(result.returncode, 0)
        self.assertNotIn(b"\x1b", result.stdout)
        self.assertNotIn(b"\xc2\x9b", result.stdout)
        self.assertIn("File: %s/a\u241b[2J<U+009B>31m\u240a.dcm" % self.dir, result.stdout.decode().splitlines())
        result = subprocess.run([BINARY, "info", "--all", path], capture_output=True)
        self.assertEqual(result.returncode, 0)
        self.assertNotIn(b"\x1b", result.stdout)
        self.assertNotIn(b"\xc2\x9b", result.stdout)
        lines = result.stdout.decode().splitlines()
        self.assertIn("FileName: a\u241b[2J<U+009B>31m\u240a.dcm", lines)
        self.assertIn("PatientName: Doe<U+009B>1m^\u241bJohn", lines)
        result = subprocess.run([BINARY, "info", "--json", path], capture_output=True)
        self.assertNotIn(b"\xc2\x9b", result.stdout)
        record = json.loads(result.stdout.decode())[0]
        self.assertEqual(record["FileName"], "a\x1b[2J\x9b31m\n.dcm")
        self.assertEqual(record["PatientName"], "Doe\x9b1m^\x1bJohn")
        result = subprocess.run([BINARY, "info", b"--\x1b]0;title\x07"], capture_output=True)
        self.assertEqual(result.returncode, 2)
        self.assertNotIn(b"\x1b", result.stderr)
        self.assertIn("unknown option '--\u241b]0;title\u2407'", result.stderr.decode())

    def test_a_nested_icon_keeps_the_images_description(self):
        # A real-shaped CT: 128 x 128 16-bit signed, then an Icon Image Sequence of 64 x 32 8-bit.
        if not os.path.isdir(PYDICOM_FILES):
            self.skipTest("pydicom's test files are not installed")
        import pydicom
        from pydicom.dataset import Dataset
        from pydicom.sequence import Sequence
        warnings.simplefilter("ignore")
        ds = pydicom.dcmread(os.path.join(PYDICOM_FILES, "CT_small.dcm"))
        icon = Dataset()
        icon.SamplesPerPixel, icon.PhotometricInterpretation = 1, "MONOCHROME2"
        icon.Rows, icon.Columns = 64, 32
        icon.BitsAllocated, icon.BitsStored, icon.HighBit, icon.PixelRepresentation = 8, 8, 7, 0
        icon.PlanarConfiguration = 1
        icon.PixelData = bytes(64 * 32)
        ds.PlanarConfiguration = 0
        ds.IconImageSequence = Sequence([icon])
        path = os.path.join(self.dir, "icon.dcm")
        ds.save_as(path)
        code, records, _ = self.json_records(path)
        self.assertEqual(code, 0)
        record = records[0]
        raw = open(path, "rb").read()
        self.assertEqual((record["Rows"], record["Columns"]), (128, 128))
        self.assertEqual(raw[record["RowsPos"]:record["RowsPos"] + 2], (128).to_bytes(2, "little"))
        self.assertLess(record["RowsPos"], raw.index(b"\x88\x00\x00\x02"))  # the image's own, before the icon
        self.assertEqual((record["BitsAllocated"], record["BytesPerPixel"]), (16, 2))
        self.assertEqual((record["PixelRepresentation"], record["PlanarConfiguration"]), (1, 0))
        self.assertEqual((record["BitsStored"], record["HighBit"]), (ds.BitsStored, ds.HighBit))
        self.assertEqual(record["PixelDataLength"], 128 * 128 * 2)

    def json_records(self, *paths):
        code, out, err = run("--json", *paths)
        return code, json.loads(out, object_pairs_hook=OrderedDict), err


class InfoSummary(unittest.TestCase):
    """The default view: what a user looks for in each file and what a conversion would do with it; with
    --offsets, where the values a conversion patches lie, checked against the file's bytes."""

    def summary(self, *args):
        result = subprocess.run([BINARY, "info", *args], capture_output=True)
        blocks = result.stdout.decode().split("\n\n")
        return result.returncode, [dict(line.split(": ", 1) for line in b.splitlines()) for b in blocks]

    def test_fields_and_use_against_pydicom(self):
        if not os.path.isdir(PYDICOM_FILES):
            self.skipTest("pydicom's test files are not installed")
        import pydicom
        warnings.simplefilter("ignore")
        cases = [  # file, what a conversion does with it
            ("CT_small.dcm", "used as a template"),
            ("MR_small_bigendian.dcm", "used as a template"),
            ("MR_small_implicit.dcm", "used as a template"),
            ("rtdose.dcm", "skipped (32-bit pixels)"),
            ("JPEG2000.dcm", "used as a template (JPEG 2000; the new files are written uncompressed)"),
            ("SC_rgb_jpeg.dcm", "skipped (colour image)"),
        ]
        paths = [os.path.join(PYDICOM_FILES, name) for name, _ in cases]
        code, summaries = self.summary(*paths)
        self.assertEqual(code, 0)
        self.assertEqual(len(summaries), len(cases))
        for (name, use), path, summary in zip(cases, paths, summaries):
            with self.subTest(name):
                ds = pydicom.dcmread(path)
                self.assertEqual(list(summary), ["File", "Modality", "Series Number", "Series Description",
                                                 "Instance Number", "Size", "Bits Stored", "Rescale Slope",
                                                 "Rescale Intercept", "Image Position", "Conversion"])
                self.assertEqual(summary["File"], path)
                self.assertEqual(summary["Modality"], ds.Modality)
                self.assertEqual(int(summary["Series Number"]), int(ds.SeriesNumber))
                self.assertEqual(summary["Series Description"], ds.get("SeriesDescription") or "(none)")
                self.assertEqual(int(summary["Instance Number"]), int(ds.get("InstanceNumber") or 0))
                self.assertEqual(summary["Size"], "%d rows x %d columns" % (ds.Rows, ds.Columns))
                self.assertEqual(int(summary["Bits Stored"]), ds.BitsStored)
                self.assertEqual(float(summary["Rescale Slope"]), float(ds.get("RescaleSlope", 1)))
                self.assertEqual(float(summary["Rescale Intercept"]), float(ds.get("RescaleIntercept", 0)))
                if "ImagePositionPatient" in ds:
                    self.assertEqual([float(v) for v in summary["Image Position"].split("\\")],
                                     [float(v) for v in ds.ImagePositionPatient])
                else:
                    self.assertEqual(summary["Image Position"], "(none)")
                self.assertEqual(summary["Conversion"], use)

    def test_the_rescale_is_shown_as_the_file_holds_it(self):
        # The texts' own numbers, not a float's; a slope of 0 as 0, and such a file is no template.
        if not os.path.isdir(PYDICOM_FILES):
            self.skipTest("pydicom's test files are not installed")
        import pydicom
        warnings.simplefilter("ignore")
        with tempfile.TemporaryDirectory() as tmp:
            for slope, intercept, shown_slope, use in [
                ("0.001", "-5", "0.001", "used as a template"),
                ("2.442", "-10.5", "2.442", "used as a template"),
                ("0", "-1024", "0", "skipped (its Rescale Slope is 0)"),
                ("0.000", "0", "0", "skipped (its Rescale Slope is 0)"),
            ]:
                with self.subTest(slope):
                    ds = pydicom.dcmread(os.path.join(PYDICOM_FILES, "CT_small.dcm"))
                    ds.RescaleSlope, ds.RescaleIntercept = slope, intercept
                    path = os.path.join(tmp, "ct.dcm")
                    ds.save_as(path)
                    code, summaries = self.summary(path)
                    self.assertEqual(code, 0)
                    self.assertEqual(summaries[0]["Rescale Slope"], shown_slope)
                    self.assertEqual(summaries[0]["Rescale Intercept"], intercept)
                    self.assertEqual(summaries[0]["Conversion"], use)
                    record = json.loads(run("--json", path)[1])[0]
                    self.assertEqual(record["RescaleSlopeIsZero"], shown_slope == "0")

    def test_a_file_that_is_no_dicom_image_is_skipped_with_its_reason(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "notes.txt")
            with open(path, "w") as f:
                f.write("not an image\n")
            code, summaries = self.summary(path)
            self.assertEqual(code, 0)
            self.assertEqual(summaries[0]["Conversion"], "skipped (not a DICOM image)")
            self.assertNotIn("Offset of Pixel Data", summaries[0])

    def test_offsets_point_at_the_patched_values(self):
        if not os.path.isdir(PYDICOM_FILES):
            self.skipTest("pydicom's test files are not installed")
        import pydicom
        for name in ("CT_small.dcm", "MR_small_bigendian.dcm", "MR_small_implicit.dcm", "JPEG2000.dcm"):
            with self.subTest(name):
                path = os.path.join(PYDICOM_FILES, name)
                ds = pydicom.dcmread(path)
                with open(path, "rb") as f:
                    data = f.read()
                code, (summary,) = self.summary("--offsets", path)
                self.assertEqual(code, 0)

                def at(field, value):
                    offset = summary["Offset of " + field]
                    if value is None:
                        self.assertEqual(offset, "not in the file", field)
                    else:
                        self.assertEqual(data[int(offset):int(offset) + len(value)], value, field)

                at("Series Number", str(ds.SeriesNumber).encode())
                at("Series Instance UID", ds.SeriesInstanceUID.encode())
                at("SOP Instance UID", ds.SOPInstanceUID.encode())
                at("Media Storage SOP Instance UID", ds.file_meta.MediaStorageSOPInstanceUID.encode())
                at("Protocol Name", ds.ProtocolName.encode() if "ProtocolName" in ds else None)
                if not ds.file_meta.TransferSyntaxUID.is_compressed:
                    at("Pixel Data", ds.PixelData)
        # Without --offsets the view has none.
        code, (summary,) = self.summary(os.path.join(PYDICOM_FILES, "CT_small.dcm"))
        self.assertFalse([key for key in summary if key.startswith("Offset")])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)

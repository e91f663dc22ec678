#!/usr/bin/python3
"""Compressed templates: a series compressed with DCMTK's and GDCM's tools is read, shown and written
uncompressed (or in its own lossless syntax), with the values of the uncompressed original; a frame that
cannot be decoded is named by its codec's reason.

Run: /usr/bin/python3 test_compressed.py QUORVANE_BINARY SOURCE_DIR
"""
import os
import subprocess
import sys

import numpy as np
import pydicom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from convert_checks import (PYDICOM_FILES, TempFolderCase, dciodvfy_errors, have_tool, main,  # noqa: E402
                            output_path, run_quorvane)

SLICES = 3
# Each syntax with the tool that compresses a file into it.
SYNTAXES = [
    ("JPEG Lossless", "1.2.840.10008.1.2.4.70", ["dcmcjpeg"]),
    ("JPEG-LS Lossless", "1.2.840.10008.1.2.4.80", ["dcmcjpls"]),
    ("RLE Lossless", "1.2.840.10008.1.2.5", ["dcmcrle"]),
    ("JPEG 2000 Lossless", "1.2.840.10008.1.2.4.90", ["gdcmconv", "--j2k"]),
    ("Deflated Explicit VR Little Endian", "1.2.840.10008.1.2.1.99", ["dcmconv", "+td"]),
]


def write_series(folder):
    """Three CT slices of 64-character UIDs, one above the other."""
    folder.mkdir(parents=True, exist_ok=True)
    ds = pydicom.dcmread(str(PYDICOM_FILES / "CT_small.dcm"))
    ds.SeriesInstanceUID = ("1.2.826.0.1.3680043.8.498.77" + "2" * 64)[:64]
    paths = []
    for k in range(1, SLICES + 1):
        ds.InstanceNumber = k
        ds.ImagePositionPatient = [0, 0, float(k)]
        ds.SOPInstanceUID = ("1.2.826.0.1.3680043.8.498.%d" % k + "1" * 64)[:64]
        ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
        path = folder / f"IM{k}.dcm"
        ds.save_as(str(path))
        paths.append(path)
    return paths


def compress(tool, source, dest):
    dest.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run([*tool, str(source), str(dest)], check=True, capture_output=True, timeout=60)


class CompressedTemplates(TempFolderCase):
    def setUp(self):
        super().setUp()
        self.raw = write_series(self.dir / "raw")
        nifti = self.dir / "nifti"
        nifti.mkdir()
        subprocess.run(["dcm2niix", "-z", "n", "-b", "n", "-f", "volume", "-o", str(nifti), str(self.dir / "raw")],
                       check=True, capture_output=True, timeout=120)
        self.nifti = nifti / "volume.nii"

    def test_each_syntax_is_read_and_written_uncompressed_with_the_originals_values(self):
        for name, uid, tool in SYNTAXES:
            with self.subTest(name):
                folder = self.dir / uid
                templates = [folder / t.name for t in self.raw]
                for source, dest in zip(self.raw, templates):
                    compress(tool, source, dest)
                self.assertEqual(pydicom.dcmread(str(templates[0])).file_meta.TransferSyntaxUID, uid)
                result = run_quorvane("info", templates[0])
                self.assertIn(f"Conversion: used as a template ({name}; the new files are written uncompressed)",
                              result.stdout.splitlines())
                result = self.convert("--exact", "--nifti", self.nifti, folder)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn("Values: all %d voxels stored exactly" % (SLICES * 128 * 128),
                              result.stdout.splitlines())
                for raw, template in zip(self.raw, templates):
                    new = pydicom.dcmread(str(output_path(template)))
                    old = pydicom.dcmread(str(template))
                    self.assertEqual(new.file_meta.TransferSyntaxUID, "1.2.840.10008.1.2.1")
                    np.testing.assert_array_equal(new.pixel_array, pydicom.dcmread(str(raw)).pixel_array)
                    self.assertNotEqual(new.SeriesInstanceUID, old.SeriesInstanceUID)
                    self.assertEqual(new.SOPInstanceUID, new.file_meta.MediaStorageSOPInstanceUID)
                    # Every element but the patched ones and the pixel data is the template's.
                    for element in old:
                        if element.tag in (0x00080008, 0x00080018, 0x0020000E, 0x00200011, 0x00181030,
                                           0x7FE00010):
                            continue
                        self.assertEqual(new[element.tag].value, element.value, str(element.tag))
                    dump = subprocess.run(["dcmdump", str(output_path(template))], capture_output=True, text=True)
                    self.assertEqual((dump.returncode, dump.stderr), (0, ""))
                    if have_tool("dciodvfy"):
                        self.assertLessEqual(dciodvfy_errors(output_path(template)), dciodvfy_errors(raw))

    def test_the_window_shows_a_jpeg_2000_series_as_the_uncompressed_one(self):
        from convert_checks import QUORVANE
        if not os.path.exists(os.path.join(os.path.dirname(QUORVANE), "quorvane-gui")):
            self.skipTest("this build has no window")
        folder = self.dir / "j2k"
        for raw in self.raw:
            compress(["gdcmconv", "--j2k"], raw, folder / raw.name)
        pictures = []
        for series in (self.dir / "raw", folder):
            picture = self.dir / f"{series.name}.png"
            result = run_quorvane("gui", "--screenshot", picture, "--dicom", series, "--wl", "40", "--ww", "400")
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            pictures.append(picture.read_bytes())
        self.assertEqual(pictures[0], pictures[1])

    def test_keep_writes_each_template_in_its_own_lossless_syntax(self):
        decoders = {"1.2.840.10008.1.2.4.70": ["dcmdjpeg"], "1.2.840.10008.1.2.4.80": ["dcmdjpls"],
                    "1.2.840.10008.1.2.5": ["dcmdrle"], "1.2.840.10008.1.2.4.90": ["gdcmconv", "--raw"]}
        for name, uid, tool in SYNTAXES:
            if uid not in decoders:
                continue
            with self.subTest(name):
                folder = self.dir / ("keep" + uid)
                for raw in self.raw:
                    compress(tool, raw, folder / raw.name)
                result = self.convert("--transfer-syntax", "keep", "--exact", "--nifti", self.nifti, folder)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                for raw in self.raw:
                    new = output_path(folder / raw.name)
                    self.assertEqual(pydicom.dcmread(str(new)).file_meta.TransferSyntaxUID, uid)
                    decoded = self.dir / "decoded.dcm"
                    subprocess.run([*decoders[uid], str(new), str(decoded)], check=True, capture_output=True)
                    np.testing.assert_array_equal(pydicom.dcmread(str(decoded)).pixel_array,
                                                  pydicom.dcmread(str(raw)).pixel_array)

        # A lossy template is written uncompressed, and said so; it stays marked lossy.
        lossy = self.dir / "lossy"
        compress(["gdcmconv", "--j2k", "--lossy", "-r", "10"], self.raw[0], lossy / "IM1.dcm")
        result = self.convert("--transfer-syntax", "keep", lossy)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Note: 1 template is in a lossy syntax (JPEG 2000): written uncompressed, since a processed "
                      "volume is never compressed lossily", result.stdout.splitlines())
        new = pydicom.dcmread(str(output_path(lossy / "IM1.dcm")))
        self.assertEqual((new.file_meta.TransferSyntaxUID, new.LossyImageCompression), ("1.2.840.10008.1.2.1", "01"))
        self.assertEqual(run_quorvane("convert", "--transfer-syntax", "zip", lossy).returncode, 2)

    def test_a_mixed_series_is_one_series_and_a_frame_its_codec_refuses_is_named(self):
        folder = self.dir / "mixed"
        compress(["dcmcjpeg"], self.raw[0], folder / "IM1.dcm")
        compress(["dcmcrle"], self.raw[1], folder / "IM2.dcm")
        (folder / "IM3.dcm").write_bytes(self.raw[2].read_bytes())
        result = self.convert(folder)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        uids = {pydicom.dcmread(str(output_path(folder / f"IM{k}.dcm"))).SeriesInstanceUID for k in (1, 2, 3)}
        self.assertEqual(len(uids), 1)
        picture = self.dir / "mixed.png"
        result = run_quorvane("render", "--dicom", folder, "-o", picture)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

        # A JPEG 2000 code stream whose image size segment is broken, which only its codec finds: the
        # view leaves the file out with the codec's reason; a conversion that writes its own values
        # refuses with it, and one that writes a NIfTI volume, which needs none of them, writes it.
        broken = self.dir / "broken"
        for raw in self.raw:
            compress(["gdcmconv", "--j2k"], raw, broken / raw.name)
        data = bytearray((broken / "IM2.dcm").read_bytes())
        start = data.rindex(b"\xff\x4f\xff\x51")  # the code stream's start and size markers
        data[start + 4:start + 40] = bytes(36)
        (broken / "IM2.dcm").write_bytes(bytes(data))
        reason = "JPEG 2000 Lossless: OpenJPEG: Invalid marker size"
        result = run_quorvane("render", "--dicom", broken, "-o", self.dir / "broken.png")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn(f"Skipped: {broken / 'IM2.dcm'} ({reason})", result.stdout.splitlines())
        result = self.convert(broken)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(f"{broken / 'IM2.dcm'}: {reason}", result.stderr)
        self.assertFalse((broken / "New_DICOM").exists())
        result = self.convert("--nifti", self.nifti, broken)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertTrue(all(output_path(broken / raw.name).exists() for raw in self.raw))

if __name__ == "__main__":
    main()

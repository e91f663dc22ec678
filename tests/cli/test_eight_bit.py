#!/usr/bin/python3
"""8-bit grey-scale templates (secondary captures, some ultrasound and nuclear medicine): written as 16-bit
ones are, one byte a sample, clamped to their Bits Stored and accounted for on the Values line; uncompressed
and JPEG-compressed; colour ones stay skipped with their reason.

Run: /usr/bin/python3 test_eight_bit.py QUORVANE_BINARY SOURCE_DIR
"""
import os
import subprocess
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from convert_checks import (PYDICOM_FILES, OutputCheck, TempFolderCase, dciodvfy_errors, have_tool,  # noqa: E402
                            main, output_path, run_quorvane, write_nifti)
from test_values import expected  # noqa: E402

SIZE, SLICES = 7, 3  # 49 samples: an odd length, padded in the file


def write_series(folder, bits_stored=8, signed=False, slope=1.0, intercept=0.0, photometric="MONOCHROME2"):
    """SLICES secondary captures of SIZE x SIZE, 8 bits allocated, samples that fill the stored range."""
    folder.mkdir(parents=True, exist_ok=True)
    rng = np.random.default_rng(11)
    low, high = (-(1 << (bits_stored - 1)), (1 << (bits_stored - 1)) - 1) if signed else (0, (1 << bits_stored) - 1)
    paths = []
    for s in range(SLICES):
        meta = FileMetaDataset()
        meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
        meta.MediaStorageSOPInstanceUID = "1.2.826.0.1.3680043.8.498.%d" % (10**30 + 1000 * s + 8)
        meta.TransferSyntaxUID = ExplicitVRLittleEndian
        ds = Dataset()
        ds.file_meta = meta
        ds.SOPClassUID = meta.MediaStorageSOPClassUID
        ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
        ds.StudyInstanceUID = "1.2.826.0.1.3680043.8.498.%d" % (10**30 + 3)
        ds.SeriesInstanceUID = "1.2.826.0.1.3680043.8.498.%d" % (10**30 + 4)
        ds.Modality = "OT"
        ds.ConversionType = "WSD"
        ds.PatientName = "Eight^Bit"
        ds.PatientID = "E8"
        ds.SeriesNumber = 5
        ds.InstanceNumber = s + 1
        ds.ProtocolName = "EIGHT BIT"
        ds.ImagePositionPatient = [0, 0, 2.0 * s]
        ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
        ds.PixelSpacing = [1, 1]
        ds.SamplesPerPixel = 1
        ds.PhotometricInterpretation = photometric
        ds.Rows = ds.Columns = SIZE
        ds.BitsAllocated, ds.BitsStored, ds.HighBit = 8, bits_stored, bits_stored - 1
        ds.PixelRepresentation = 1 if signed else 0
        if (slope, intercept) != (1.0, 0.0):
            ds.RescaleSlope = "%g" % slope
            ds.RescaleIntercept = "%g" % intercept
        samples = rng.integers(low, high + 1, (SIZE, SIZE))
        samples[0, :2] = [low, high]
        ds.PixelData = samples.astype("i1" if signed else "u1").tobytes() + b"\0"
        path = folder / ("IM%d.dcm" % (s + 1))
        ds.save_as(str(path), write_like_original=False)
        paths.append(path)
    return paths


def volume_for(low, high, slope, intercept):
    """Values of every kind: each stored sample's own value, fractions and values beyond both ends."""
    rng = np.random.default_rng(5)
    exact = rng.integers(low, high + 1, (SLICES, SIZE, SIZE)) * slope + intercept
    volume = exact.astype(np.float32)
    volume[0, 0, :4] = [(low - 50) * slope + intercept, (high + 1000) * slope + intercept, low * slope + intercept,
                        high * slope + intercept]
    volume[1, 1, :2] = [(low + 0.3) * slope + intercept, (high - 0.5) * slope + intercept]
    return volume


class EightBit(TempFolderCase):
    def test_values_are_stored_in_bytes_clamped_to_bits_stored_and_accounted_for(self):
        cases = [  # name, series
            ("unsigned 8 bits", dict()),
            ("signed 8 bits", dict(signed=True)),
            ("unsigned 6 bits with a rescale", dict(bits_stored=6, slope=2.0, intercept=-10.0)),
            ("signed 7 bits", dict(bits_stored=7, signed=True)),
        ]
        for name, series in cases:
            with self.subTest(name):
                folder = self.dir / name.replace(" ", "_")
                templates = write_series(folder / "dicom", **series)
                bits = series.get("bits_stored", 8)
                signed = series.get("signed", False)
                low, high = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
                slope, intercept = series.get("slope", 1.0), series.get("intercept", 0.0)
                volume = volume_for(low, high, slope, intercept)
                write_nifti(folder / "v.nii", volume)

                info = run_quorvane("info", templates[0])
                self.assertIn("Conversion: used as a template", info.stdout.splitlines())
                result = self.convert("--geometry", "ignore", "--nifti", folder / "v.nii", folder / "dicom")
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

                ds = pydicom.dcmread(str(templates[0]))
                if "RescaleSlope" not in ds:
                    ds.RescaleSlope, ds.RescaleIntercept = "1", "0"
                stored, line, _ = expected(volume, ds, low, high)
                self.assertIn(line, result.stdout.splitlines())
                self.assertIn("clipped below", line)
                stored = stored.reshape(SLICES, SIZE, SIZE)
                for s, template in enumerate(templates):
                    new = output_path(template)
                    # Same size, every byte but the patched values the template's, the samples the values'.
                    OutputCheck(self, template, new, series_number=55).run(pixels=stored[s])
                    np.testing.assert_array_equal(pydicom.dcmread(str(new)).pixel_array, stored[s])
                    self.assertEqual(new.read_bytes()[-1], 0, "the pad byte after the samples")
                    if have_tool("dciodvfy"):
                        self.assertLessEqual(dciodvfy_errors(new), dciodvfy_errors(template))

    def test_compressed_templates_of_8_bits_are_read_and_written(self):
        raw = write_series(self.dir / "raw")
        volume = volume_for(0, 255, 1.0, 0.0)
        write_nifti(self.dir / "v.nii", volume)
        ds = pydicom.dcmread(str(raw[0]))
        ds.RescaleSlope, ds.RescaleIntercept = "1", "0"
        stored, line, _ = expected(volume, ds, 0, 255)
        stored = stored.reshape(SLICES, SIZE, SIZE)
        cases = [  # name, the compressing tool, --transfer-syntax, the syntax written, its decoder
            ("JPEG Baseline", ["dcmcjpeg", "+eb"], "explicit", "1.2.840.10008.1.2.1", None),
            ("JPEG Lossless kept", ["dcmcjpeg"], "keep", "1.2.840.10008.1.2.4.70", ["dcmdjpeg"]),
            ("JPEG-LS kept", ["dcmcjpls"], "keep", "1.2.840.10008.1.2.4.80", ["dcmdjpls"]),
            ("RLE kept", ["dcmcrle"], "keep", "1.2.840.10008.1.2.5", ["dcmdrle"]),
        ]
        for name, tool, syntax, written, decoder in cases:
            with self.subTest(name):
                folder = self.dir / name.replace(" ", "_")
                folder.mkdir()
                for path in raw:
                    subprocess.run([*tool, str(path), str(folder / path.name)], check=True, capture_output=True,
                                   timeout=60)
                result = self.convert("--geometry", "ignore", "--transfer-syntax", syntax, "--nifti",
                                      self.dir / "v.nii", folder)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn(line, result.stdout.splitlines())
                for s, path in enumerate(raw):
                    new = pydicom.dcmread(str(output_path(folder / path.name)))
                    self.assertEqual(new.file_meta.TransferSyntaxUID, written)
                    self.assertEqual(new.BitsAllocated, 8)
                    if decoder is None:
                        self.assertEqual((new["PixelData"].VR, len(new.PixelData)), ("OB", SIZE * SIZE + 1))
                        np.testing.assert_array_equal(new.pixel_array, stored[s])
                    else:
                        decoded = self.dir / "decoded.dcm"
                        subprocess.run([*decoder, str(output_path(folder / path.name)), str(decoded)], check=True,
                                       capture_output=True)
                        np.testing.assert_array_equal(pydicom.dcmread(str(decoded)).pixel_array, stored[s])

    def test_colour_templates_stay_skipped_with_their_reason(self):
        palette = write_series(self.dir / "palette", photometric="PALETTE COLOR")[0]
        cases = [
            (PYDICOM_FILES / "SC_rgb_small_odd.dcm", "skipped (colour image)"),
            (PYDICOM_FILES / "SC_rgb_jpeg_dcmtk.dcm", "skipped (colour image)"),
            (PYDICOM_FILES / "SC_ybr_full_422_uncompressed.dcm", "skipped (colour image)"),
            (palette, "skipped (palette colour image)"),
        ]
        for path, use in cases:
            with self.subTest(path.name):
                result = run_quorvane("info", path)
                self.assertIn("Conversion: " + use, result.stdout.splitlines(), result.stdout + result.stderr)


if __name__ == "__main__":
    main()

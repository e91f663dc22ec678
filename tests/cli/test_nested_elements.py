#!/usr/bin/python3
"""The new series takes the templates' own elements only: copies nested in sequences (of defined and
undefined length, before and after the data set's own element), in an icon image and byte runs inside
private values are left as the templates hold them, in every encoding; objects without an image (and a
deflated 8-bit image, read through its inflated data set) beside the series are left out with one line each.

Run: /usr/bin/python3 test_nested_elements.py QUORVANE_BINARY SOURCE_DIR
"""
import os
import struct
import sys

import pydicom
from pydicom.dataset import Dataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRBigEndian, ExplicitVRLittleEndian, ImplicitVRLittleEndian

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from convert_checks import PYDICOM_FILES, OutputCheck, TempFolderCase, main, output_path, run_quorvane  # noqa: E402

SEQUENCES = ("SourceImageSequence", "ReferencedSeriesSequence", "ReferencedImageSequence",
             "RelatedSeriesSequence")
ENCODINGS = (("explicit little", ExplicitVRLittleEndian, False, True),
             ("implicit little", ImplicitVRLittleEndian, True, True),
             ("explicit big", ExplicitVRBigEndian, False, False))


def nested_copies(instance):
    """What a referenced image's item holds here: every element the writer patches, with other values."""
    item = Dataset()
    item.ImageType = ["ORIGINAL", "PRIMARY", "NESTED"]
    item.SOPInstanceUID = f"1.2.826.0.1.3680043.10.99.7.{instance}"
    item.SeriesDescription = "NESTED SERIES DESCRIPTION"
    item.ProtocolName = "NESTED PROTOCOL"
    item.SeriesInstanceUID = "1.2.826.0.1.3680043.10.99.8"
    item.SeriesNumber = 977
    item.WindowCenter = "999"
    item.WindowWidth = "9999"
    return item


def spelled_elements():
    """Explicit VR little endian bytes of a Series Instance UID and Series Number, as a private value."""
    def element(group, elem, vr, value):
        return struct.pack("<HH2sH", group, elem, vr, len(value)) + value
    return element(0x0020, 0x000E, b"UI", b"1.2.3.4\0") + element(0x0020, 0x0011, b"IS", b"77")


def nest(variant, instance):
    def edit(ds):
        ds.SeriesDescription = "ORIGINAL SERIES"
        ds.ProtocolName = "HEAD ROUTINE"
        ds.WindowCenter, ds.WindowWidth = "40", "400"
        kind, undefined = variant
        if kind == "icon":
            icon = nested_copies(instance)
            icon.Rows, icon.Columns, icon.BitsAllocated, icon.BitsStored, icon.HighBit = 8, 8, 8, 8, 7
            icon.SamplesPerPixel, icon.PhotometricInterpretation, icon.PixelRepresentation = 1, "MONOCHROME2", 0
            icon.PixelData = bytes(range(64))
            ds.IconImageSequence = Sequence([icon])
            kind = "IconImageSequence"
        elif kind == "private":
            ds.add_new(0x00290010, "LO", "QUORVANE TEST")
            ds.add_new(0x00291010, "OB", spelled_elements())
            return
        else:
            setattr(ds, kind, Sequence([nested_copies(instance)]))
        ds[kind].is_undefined_length = undefined
        ds[kind].value[0].is_undefined_length_sequence_item = undefined
    return edit


VARIANTS = [(kind, undefined) for kind in SEQUENCES for undefined in (False, True)] + \
    [("icon", True), ("icon", False), ("private", False)]


class NestedElements(TempFolderCase):
    def template(self, dest, instance, syntax, implicit, little, edit):
        ds = pydicom.dcmread(str(PYDICOM_FILES / "CT_small.dcm"))
        ds.InstanceNumber = instance
        uid = f"1.2.826.0.1.3680043.10.99.6.{instance}.{len(syntax)}"
        ds.SOPInstanceUID = uid
        ds.file_meta.MediaStorageSOPInstanceUID = uid
        edit(ds)
        ds.file_meta.TransferSyntaxUID = syntax
        ds.is_implicit_VR, ds.is_little_endian = implicit, little
        dest.parent.mkdir(parents=True, exist_ok=True)
        ds.save_as(str(dest), write_like_original=False)
        return dest

    def test_only_the_templates_own_elements_are_patched(self):
        for name, syntax, implicit, little in ENCODINGS:
            with self.subTest(name):
                folder = self.dir / name.replace(" ", "_")
                templates = [self.template(folder / f"IM{n}.dcm", n, syntax, implicit, little, nest(variant, n))
                             for n, variant in enumerate(VARIANTS, start=1)]
                result = self.convert("--series-number", "42", "--series-description", "Smoothed",
                                      "--window", "50/350", folder)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                series = set()
                for template, variant in zip(templates, VARIANTS):
                    with self.subTest(f"{name}: {variant}"):
                        # Only the top-level patched values differ; every other byte, nested ones
                        # included, is the template's.
                        uid, _ = OutputCheck(self, template, output_path(template), 42, description="Smoothed",
                                             window=(b"50", b"350")).run()
                        series.add(uid)
                        old = pydicom.dcmread(str(template))
                        new = pydicom.dcmread(str(output_path(template)))
                        self.assertEqual(new.SeriesNumber, 42)
                        self.assertNotEqual(new.SeriesInstanceUID, old.SeriesInstanceUID)
                        self.assertEqual(new.SeriesDescription, "Smoothed")
                        self.assertEqual(new.ProtocolName.rstrip(), "Converted")
                        self.assertEqual(str(new.WindowCenter), "50")
                        kind = {"icon": "IconImageSequence", "private": None}.get(variant[0], variant[0])
                        if kind:
                            self.assertEqual(new[kind].value, old[kind].value)
                            self.assertEqual(new[kind].value[0].SeriesNumber, 977)
                self.assertEqual(len(series), 1)

    def test_objects_without_an_image_are_left_out_with_one_line(self):
        folder = self.dir / "study"
        templates = [self.template(folder / f"IM{n}.dcm", n, ExplicitVRLittleEndian, False, True, lambda ds: None)
                     for n in (1, 2)]
        ecg = self.copy_source("waveform_ecg.dcm", folder)
        plan = self.copy_source("rtplan.dcm", folder)
        deflated = self.copy_source("image_dfl.dcm", folder)
        result = self.convert(folder)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        skipped = [line for line in result.stdout.splitlines() if line.startswith("Skipped: ")]
        self.assertEqual(skipped, [f"Skipped: {deflated} (image size 512 x 512 differs from the series' 128 x 128)",
                                   f"Skipped: {plan} (not an image: RT Plan Storage)",
                                   f"Skipped: {ecg} (not an image: 12-lead ECG Waveform Storage)"])
        self.assertTrue(all(output_path(t).exists() for t in templates))
        self.assertFalse(output_path(ecg).exists())
        picture = self.dir / "view.png"
        result = run_quorvane("render", "--dicom", *templates, ecg, "-o", picture)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertTrue(picture.exists())


if __name__ == "__main__":
    main()

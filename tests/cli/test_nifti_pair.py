#!/usr/bin/python3
"""NIfTI-1 .hdr/.img pairs written by nibabel convert and render exactly as the same volume in one .nii;
ANALYZE 7.5 pairs are refused as such.

Run: /usr/bin/python3 test_nifti_pair.py QUORVANE_BINARY SOURCE_DIR
"""
import os
import sys
from pathlib import Path

import nibabel as nib
import numpy as np
import pydicom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from convert_checks import PYDICOM_FILES, TempFolderCase, main, output_path, run_quorvane  # noqa: E402

CT5N = PYDICOM_FILES / "dicomdirtests/98892001/CT5N"  # 5 slices of 16 x 16


def volumes():
    """(name, nibabel data array, slope, intercept) of the volumes written in every form."""
    rng = np.random.default_rng(7)
    shape = (16, 16, 5)
    return [
        ("float32", rng.uniform(-1000, 1500, shape).astype(np.float32), None, None),
        ("int16_scaled", rng.integers(-3000, 3000, shape).astype(np.int16), 0.5, -20.0),
    ]


class NiftiPairs(TempFolderCase):
    def write_forms(self, folder, data, slope, intercept):
        """The volume as .nii and as pairs (.hdr/.img, .hdr.gz/.img.gz); returns the names to open."""
        folder.mkdir(parents=True, exist_ok=True)
        affine = np.diag([0.7, 0.7, 5.0, 1.0])
        forms = {}
        for name, make in [("single.nii", nib.Nifti1Image), ("pair.hdr", nib.Nifti1Pair),
                           ("zipped.hdr.gz", nib.Nifti1Pair)]:
            image = make(data, affine)
            if slope is not None:
                image.header.set_data_dtype(data.dtype)
                image.header.set_slope_inter(slope, intercept)
            nib.save(image, str(folder / name))
            forms[name] = folder / name
        self.assertTrue((folder / "pair.img").is_file() and (folder / "zipped.img.gz").is_file())
        self.assertEqual((folder / "pair.hdr").read_bytes()[344:348], b"ni1\0")
        forms["pair.img"] = folder / "pair.img"
        forms["zipped.img.gz"] = folder / "zipped.img.gz"
        return forms

    def converted_samples(self, nifti, study):
        result = self.convert("--nifti", nifti, "--geometry", "ignore", study)
        self.assertRunOk(result)
        return [pydicom.dcmread(str(output_path(t))).pixel_array.copy() for t in sorted(study.iterdir())
                if t.is_file()]

    def test_convert_writes_the_same_samples_from_every_form(self):
        study = self.dir / "study"
        for source in sorted(CT5N.iterdir()):
            self.copy_source(source.relative_to(PYDICOM_FILES), study)
        for name, data, slope, intercept in volumes():
            with self.subTest(name):
                forms = self.write_forms(self.dir / name, data, slope, intercept)
                expected = self.converted_samples(forms.pop("single.nii"), study)
                # Not the templates' own values: the volume's went in.
                self.assertFalse(all(np.array_equal(e, pydicom.dcmread(str(t)).pixel_array)
                                     for e, t in zip(expected, sorted(study.iterdir()))))
                for form, path in forms.items():
                    with self.subTest(form):
                        got = self.converted_samples(path, study)
                        for e, g in zip(expected, got):
                            np.testing.assert_array_equal(g, e)

    def test_render_draws_the_same_picture_from_every_form(self):
        for name, data, slope, intercept in volumes():
            forms = self.write_forms(self.dir / name, data, slope, intercept)
            pictures = {}
            for form, path in forms.items():
                out = self.dir / name / (form + ".png")
                result = run_quorvane("render", "--nifti", path, "--slice", 3, "--wl", 0, "--ww", 2000, "-o", out)
                self.assertEqual(result.returncode, 0, result.stderr)
                pictures[form] = out.read_bytes()
            with self.subTest(name):
                self.assertEqual({form for form, png in pictures.items() if png != pictures["single.nii"]}, set())

    def test_analyze_pairs_are_refused_as_such(self):
        study = self.dir / "study"
        for source in sorted(CT5N.iterdir()):
            self.copy_source(source.relative_to(PYDICOM_FILES), study)
        data = volumes()[0][1]
        nib.save(nib.AnalyzeImage(data, np.eye(4)), str(self.dir / "an.hdr"))
        for opened in ("an.hdr", "an.img"):
            with self.subTest(opened):
                result = self.convert("--nifti", self.dir / opened, "--geometry", "ignore", study)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stderr.splitlines(),
                                 [f"quorvane convert: {self.dir / 'an.hdr'} is an ANALYZE 7.5 header, not NIfTI-1: "
                                  "it lacks the \"ni1\" magic, so the orientation and scaling of its voxels are not "
                                  "defined; save it as NIfTI first"])
                self.assertFalse((study / "New_DICOM").exists())
                rendered = run_quorvane("render", "--nifti", self.dir / opened, "-o", self.dir / "x.png")
                self.assertEqual(rendered.returncode, 1)
                self.assertIn("is an ANALYZE 7.5 header, not NIfTI-1", rendered.stderr)
                self.assertFalse((self.dir / "x.png").exists())


if __name__ == "__main__":
    main()

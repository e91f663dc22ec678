"""Shared checks for the end-to-end tests of `quorvane convert` and `quorvane demo`.

Everything here reads files with independent tools (pydicom, numpy, dciodvfy,
dcm2niix), never with Quorvane's own code.
"""
import hashlib
import os
import pty
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import tty
import unittest
from pathlib import Path

import numpy as np
import pydicom

QUORVANE = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "quorvane"
SOURCE_DIR = Path(sys.argv[2]) if len(sys.argv) > 2 else Path(__file__).resolve().parents[2]
PYDICOM_FILES = Path("/usr/lib/python3/dist-packages/pydicom/data/test_files")
DEFAULT_UID_ROOT = "2.25."

SERIES_NUMBER = 0x00200011
SERIES_UID = 0x0020000E
PROTOCOL_NAME = 0x00181030
SOP_UID = 0x00080018
PIXEL_DATA = 0x7FE00010
MEDIA_SOP_UID = 0x00020003
IMAGE_TYPE = 0x00080008
SERIES_DESCRIPTION = 0x0008103E
WINDOW_CENTER = 0x00281050
WINDOW_WIDTH = 0x00281051
PATCHED = (SERIES_NUMBER, SERIES_UID, PROTOCOL_NAME, SOP_UID, PIXEL_DATA, IMAGE_TYPE, SERIES_DESCRIPTION,
           WINDOW_CENTER, WINDOW_WIDTH)

UID_PATTERN = re.compile(r"^(0|[1-9][0-9]*)(\.(0|[1-9][0-9]*))*$")


def run_quorvane(*args, env_extra=None):
    env = dict(os.environ)
    env.pop("QUORVANE_UID_ROOT", None)
    env.update(env_extra or {})
    return subprocess.run([QUORVANE, *map(str, args)], capture_output=True, text=True, env=env, timeout=300)


def run_on_terminal(*args):
    """quorvane with its stderr on a terminal (a raw pseudo-terminal: the bytes as written) and stdout a pipe.
    Returns the exit status, stdout's text and stderr's bytes."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    chunks = []

    def drain():
        while True:
            try:
                data = os.read(master, 65536)
            except OSError:  # the terminal is gone: the program has ended
                return
            if not data:
                return
            chunks.append(data)

    reader = threading.Thread(target=drain)
    reader.start()
    try:
        env = dict(os.environ)
        env.pop("QUORVANE_UID_ROOT", None)
        result = subprocess.run([QUORVANE, *map(str, args)], stdout=subprocess.PIPE, stderr=slave, env=env,
                                timeout=300)
    finally:
        os.close(slave)
        reader.join()
        os.close(master)
    return result.returncode, result.stdout.decode(), b"".join(chunks)


PROGRESS_PIECES = re.compile(rb"\r\x1b\[K|\r[^\r\n\x1b]*|[^\r]*\n")


def progress_and_lines(test, stderr):
    """Splits what a terminal's stderr received into the progress line's texts and the other lines, checking
    that the two never share a line: a line starts only where no progress shows (cleared, or none yet),
    and the progress is cleared at the end."""
    pieces = PROGRESS_PIECES.findall(stderr)
    test.assertEqual(b"".join(pieces), stderr, "stderr holds only progress and whole lines")
    frames, lines, showing = [], [], False
    for piece in pieces:
        if piece == b"\r\x1b[K":
            showing = False
        elif piece.startswith(b"\r"):
            frames.append(piece[1:].decode())
            showing = True
        else:
            test.assertFalse(showing, "a line written over the progress: %r" % piece)
            lines.append(piece.decode())
    test.assertFalse(showing, "the progress is left on the screen")
    return frames, lines


def write_demo_study(folder):
    """Writes the sample study into folder as `quorvane demo -q` does (converted and segmented); returns it."""
    result = run_quorvane("demo", "-q", folder)
    assert result.returncode == 0, result.stderr
    return Path(folder)


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def tree_hashes(folder):
    """Hashes of every file under folder, except the outputs in New_DICOM."""
    return {
        str(p): sha256(p)
        for p in sorted(Path(folder).rglob("*"))
        if p.is_file() and "New_DICOM" not in p.parts
    }


def uid_is_valid(uid):
    return 0 < len(uid) <= 64 and UID_PATTERN.match(uid) is not None


def value_text(raw):
    """A value as the writer sees it: up to the first zero byte, less at most two trailing blanks."""
    text = raw.split(b"\0", 1)[0]
    for _ in range(2):
        if text.endswith(b" "):
            text = text[:-1]
    return text


def derived_image_type(raw):
    """The Image Type value bytes a conversion writes by default: value 1 ORIGINAL becomes DERIVED, value 2
    PRIMARY becomes SECONDARY when the whole text still fits the value, padded with blanks; a value whose
    first item is neither ORIGINAL nor DERIVED stays as it was."""
    text = raw.split(b"\0", 1)[0].rstrip(b" ")
    values = text.split(b"\\")
    if values[0].strip(b" ").upper() not in (b"ORIGINAL", b"DERIVED"):
        return raw
    values[0] = b"DERIVED"
    if len(values) > 1 and values[1].strip(b" ").upper() == b"PRIMARY":
        secondary = b"\\".join([values[0], b"SECONDARY"] + values[2:])
        if len(secondary) <= len(raw):
            values[1] = b"SECONDARY"
    new = b"\\".join(values)
    return raw if new == text else new.ljust(len(raw), b" ")


def raw_elements(path):
    """(offset, length) of the values of the patched elements and of (0002,0003), where present."""
    ds = pydicom.dcmread(str(path))
    places = {}
    for tag in PATCHED:
        if tag in ds:
            item = ds.get_item(tag)
            places[tag] = (item.value_tell, item.length)
    meta = getattr(ds, "file_meta", None)
    if meta is not None and MEDIA_SOP_UID in meta:
        item = meta.get_item(MEDIA_SOP_UID)
        if hasattr(item, "value_tell"):
            places[MEDIA_SOP_UID] = (item.value_tell, item.length)
    return ds, places


def stored_dtype(ds):
    big = ds.file_meta.TransferSyntaxUID == "1.2.840.10008.1.2.2"
    signed = int(ds.get("PixelRepresentation", 0)) == 1
    width = 1 if int(ds.get("BitsAllocated", 16)) == 8 else 2
    return np.dtype((">" if big else "<") + ("i" if signed else "u") + str(width))


def stored_values(path_or_bytes, ds, places):
    """The pixel data of a file as a rows x columns array of stored values."""
    data = Path(path_or_bytes).read_bytes() if not isinstance(path_or_bytes, bytes) else path_or_bytes
    start, length = places[PIXEL_DATA]
    rows, cols = int(ds.Rows), int(ds.Columns)
    dtype = stored_dtype(ds)
    return np.frombuffer(data[start:start + dtype.itemsize * rows * cols], dtype=dtype).reshape(rows, cols)


def expected_stored(values, ds):
    """Bounds of the stored values that the writer may give for float voxel values: the template's
    rescale undone and rounded to nearest (either neighbour at an exact half), then clamped."""
    slope = float(ds.get("RescaleSlope", 1) or 1)
    intercept = float(ds.get("RescaleIntercept", 0) or 0)
    exact = (np.asarray(values, dtype=np.float32).astype(np.float64) - intercept) / slope
    low, high = np.ceil(exact - 0.5), np.floor(exact + 0.5)
    info = np.iinfo(stored_dtype(ds).newbyteorder("="))
    return np.clip(low, info.min, info.max), np.clip(high, info.min, info.max)


class OutputCheck:
    """What one output file must be, compared with its template."""

    def __init__(self, test, template, output, series_number, same_series_uid_length=True, derived=True,
                 description=None, window=None):
        """derived: the Image Type says DERIVED (False: --keep-image-type); description and window
        (center, width): the texts chosen, else the template's."""
        self.test = test
        self.derived = derived
        self.description = description
        self.window = window
        self.same_series_uid_length = same_series_uid_length
        self.template = Path(template)
        self.output = Path(output)
        self.series_number = series_number

    def run(self, pixels=None, pixel_bounds=None):
        """pixels: exact stored values expected (rows x columns); pixel_bounds: (low, high) arrays.
        Neither: the template's pixel data. Returns (series uid, sop uid) of the output."""
        t = self.test
        old = self.template.read_bytes()
        new = self.output.read_bytes()
        t.assertEqual(len(new), len(old), f"{self.output} differs in size from its template")
        tds, places = raw_elements(self.template)

        # Every byte outside the patched values is the template's.
        allowed = np.zeros(len(old), dtype=bool)
        for start, length in places.values():
            allowed[start:start + length] = True
        differing = np.nonzero(np.frombuffer(old, np.uint8) != np.frombuffer(new, np.uint8))[0]
        outside = differing[~allowed[differing]]
        t.assertEqual(outside.size, 0, f"{self.output}: bytes changed outside the patched values at {outside[:8]}")

        # Every element reads back as before, but the patched ones.
        nds = pydicom.dcmread(str(self.output))
        for element in tds:
            if element.tag in PATCHED:
                continue
            t.assertEqual(nds[element.tag].value, element.value, f"{self.output}: {element.tag} changed")
        for element in tds.file_meta:
            if element.tag != MEDIA_SOP_UID:
                t.assertEqual(nds.file_meta[element.tag].value, element.value)

        def value(data, tag):
            start, length = places[tag]
            return data[start:start + length]

        if SERIES_NUMBER in places:
            old_value = value(old, SERIES_NUMBER)
            text = b"%02d" % self.series_number
            t.assertEqual(value(new, SERIES_NUMBER), text.ljust(len(old_value), b" "))
        if PROTOCOL_NAME in places:
            old_value = value(old, PROTOCOL_NAME)
            p = len(value_text(old_value))
            want = b"Converted"[:min(p, 9)].ljust(p, b" ") + old_value[p:]
            t.assertEqual(value(new, PROTOCOL_NAME), want)

        chosen = {IMAGE_TYPE: derived_image_type(value(old, IMAGE_TYPE)) if self.derived and IMAGE_TYPE in places
                  else None,
                  SERIES_DESCRIPTION: self.description, WINDOW_CENTER: self.window and self.window[0],
                  WINDOW_WIDTH: self.window and self.window[1]}
        for tag, text in chosen.items():
            if tag not in places:
                continue
            old_value = value(old, tag)
            if isinstance(text, str):
                text = text.encode("ascii")
            want = old_value if text is None else text.ljust(len(old_value), b" ")
            t.assertEqual(value(new, tag), want, f"{self.output}: {tag:08X}")

        uids = {}
        for tag in (SERIES_UID, SOP_UID):
            if tag not in places:
                continue
            old_value = value(old, tag)
            new_value = value(new, tag)
            uid = value_text(new_value).decode("ascii", "replace")
            t.assertTrue(uid_is_valid(uid), f"{self.output}: invalid UID {uid!r} in {tag:08X}")
            t.assertNotEqual(uid, value_text(old_value).decode("ascii", "replace"))
            if tag == SOP_UID or self.same_series_uid_length:
                t.assertEqual(len(uid), len(value_text(old_value)), f"{self.output}: UID length of {tag:08X}")
                t.assertEqual(new_value[len(uid):], old_value[len(uid):])
            else:
                t.assertLessEqual(len(uid), len(value_text(old_value)))
            uids[tag] = uid
        if MEDIA_SOP_UID in places and SOP_UID in uids:
            t.assertEqual(value_text(value(new, MEDIA_SOP_UID)).decode(), uids[SOP_UID],
                          f"{self.output}: (0002,0003) differs from (0008,0018)")

        got = stored_values(new, tds, places)
        if pixels is not None:
            np.testing.assert_array_equal(got, pixels, err_msg=str(self.output))
        elif pixel_bounds is not None:
            low, high = pixel_bounds
            bad = (got < low) | (got > high)
            t.assertFalse(bad.any(), f"{self.output}: {bad.sum()} stored values off, first at "
                                     f"{np.argwhere(bad)[:1].tolist()}: got {got[bad][:4]}, want {low[bad][:4]}")
        else:
            start, length = places[PIXEL_DATA]
            t.assertEqual(new[start:start + length], old[start:start + length],
                          f"{self.output}: pixel data differs from the template's")
        return uids.get(SERIES_UID), uids.get(SOP_UID)


def output_path(template):
    """Where the writer puts the copy of a template."""
    template = Path(template)
    name = template.name if template.name[-4:] == ".dcm" else template.name + ".dcm"
    return template.parent / "New_DICOM" / name


def write_nifti(path, view_volume, dtype="float32", slope=1.0, intercept=0.0, extra_bytes=b""):
    """A little-endian NIfTI-1 single file of the volume given as [slice][view row][column]; the file
    stores row y at view row (rows - 1 - y), as converters from DICOM do. scl_slope and scl_inter are
    written as given."""
    v = np.asarray(view_volume)
    slices, rows, cols = v.shape
    data = v[:, ::-1, :].astype("<f4" if dtype == "float32" else "<i2")
    header = bytearray(352)
    struct.pack_into("<i", header, 0, 348)
    struct.pack_into("<8h", header, 40, 3, cols, rows, slices, 1, 1, 1, 1)
    struct.pack_into("<hh", header, 70, 16 if dtype == "float32" else 4, 32 if dtype == "float32" else 16)
    struct.pack_into("<8f", header, 76, 1, 1, 1, 1, 0, 0, 0, 0)
    struct.pack_into("<fff", header, 108, 352.0, slope, intercept)
    header[344:348] = b"n+1\0"
    Path(path).write_bytes(bytes(header) + data.tobytes() + extra_bytes)


def view_volume_of_nifti(path):
    """What the NIfTI loader makes of a file: [slice][view row][column] float32 voxels."""
    raw = Path(path).read_bytes()
    cols, rows, slices = struct.unpack_from("<3h", raw, 42)
    datatype = struct.unpack_from("<h", raw, 70)[0]
    slope, intercept = struct.unpack_from("<ff", raw, 112)
    dtype = {4: "<i2", 16: "<f4"}[datatype]
    count = cols * rows * slices
    data = np.frombuffer(raw, dtype=dtype, count=count, offset=352).astype(np.float64)
    values = (data * slope + intercept).astype(np.float32)
    return values.reshape(slices, rows, cols)[:, ::-1, :]


def nifti_on_dicom_grid(image, datasets):
    """The values of a nibabel image at the pixel centres of DICOM slices, taken from the voxel nearest
    to each (an oracle of placement by geometry, independent of Quorvane): [slice][row][column] float32,
    computed as the loader computes (value x slope + intercept in double, then float32)."""
    data = image.get_fdata(dtype=np.float64).astype(np.float32)
    to_voxel = np.linalg.inv(image.affine)
    slices = []
    for ds in datasets:
        position = np.array([float(v) for v in ds.ImagePositionPatient])
        orientation = np.array([float(v) for v in ds.ImageOrientationPatient])
        row_spacing, column_spacing = (float(v) for v in ds.PixelSpacing)
        r, c = np.mgrid[0:ds.Rows, 0:ds.Columns]
        lps = (position[:, None, None] + c * column_spacing * orientation[:3, None, None]
               + r * row_spacing * orientation[3:, None, None])
        ras = np.stack([-lps[0], -lps[1], lps[2], np.ones_like(lps[0])])
        voxel = np.rint(np.tensordot(to_voxel, ras, axes=1)[:3]).astype(int)
        slices.append(data[voxel[0], voxel[1], voxel[2]])
    return np.stack(slices)


def dciodvfy_errors(path):
    """dciodvfy's error lines for a file, with values that differ per file masked."""
    result = subprocess.run(["dciodvfy", str(path)], capture_output=True, text=True, timeout=120)
    lines = (result.stdout + result.stderr).splitlines()
    return {re.sub(r"<[0-9.]+>", "<uid>", line) for line in lines if line.startswith("Error")}


def have_tool(name):
    return shutil.which(name) is not None


class TempFolderCase(unittest.TestCase):
    """A fresh folder per test; the pydicom originals are hashed once and checked at the end."""

    source_hashes = {}

    def setUp(self):
        self._temp = tempfile.TemporaryDirectory(prefix="qv_cli_")
        self.dir = Path(self._temp.name)

    def tearDown(self):
        self._temp.cleanup()

    def copy_source(self, relative, dest_folder, name=None):
        """Copies one pydicom test file into dest_folder (never touching the original)."""
        source = PYDICOM_FILES / relative
        self.source_hashes.setdefault(str(source), sha256(source))
        dest_folder = Path(dest_folder)
        dest_folder.mkdir(parents=True, exist_ok=True)
        dest = dest_folder / (name or source.name)
        shutil.copyfile(source, dest)
        return dest

    def convert(self, *args, templates_root=None, env_extra=None):
        """Runs quorvane convert and checks that it left every template as it was."""
        root = Path(templates_root or self.dir)
        before = tree_hashes(root)
        result = run_quorvane("convert", *args, env_extra=env_extra)
        self.assertEqual(tree_hashes(root), before, "a template or input file was changed")
        return result

    def assertRunOk(self, result):
        self.assertEqual(result.returncode, 0, f"stdout:\n{result.stdout}\nstderr:\n{result.stderr}")


def check_sources_unchanged():
    changed = [p for p, h in TempFolderCase.source_hashes.items() if sha256(p) != h]
    if changed:
        print("pydicom test files changed: " + ", ".join(changed))
    return not changed


def main():
    """Runs the calling module's tests; prints 'N passed, M failed'; exit status 1 on failure."""
    module = sys.modules["__main__"]
    suite = unittest.defaultTestLoader.loadTestsFromModule(module)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    # A test with failing subtests counts once.
    failed_ids = {getattr(test, "test_case", test).id() for test, _ in result.failures + result.errors}
    passed = result.testsRun - len(failed_ids) - len(result.skipped)
    failed = len(failed_ids)
    if not check_sources_unchanged():
        failed += 1
    print(f"{passed} passed, {failed} failed, {len(result.skipped)} skipped")
    sys.exit(0 if failed == 0 else 1)

#!/usr/bin/python3
"""Makes the codec tests' files in a folder: small images written with pydicom in several sample
layouts, compressed with DCMTK's dcmcjpeg, dcmcjpls and dcmcrle and with GDCM's gdcmconv (JPEG 2000),
and pydicom's own compressed samples (those of MR_small against MR_small's samples, others against
what GDCM's or DCMTK's tools decode them to). Each compressed file gets a line in manifest.tsv:

  name  path  transfer_syntax  pixel_data_element_offset  rows  columns  bits_allocated  bits_stored
  pixel_representation  expected_samples_path  tolerance

expected_samples_path holds the original's samples as an explicit VR little endian file stores them
(pydicom's reading of the uncompressed file); tolerance is 0 for a lossless file, else the largest
difference a sample of a lossy one may show. The offset of Pixel Data is where pydicom found its value, less
its 12-byte header.

A second mode checks encoded pixel data from outside: `verify FOLDER` reads verify.tsv (name,
transfer syntax, value path, layout, expected samples path), wraps each value into a file with
pydicom, decompresses it with DCMTK's dcmdjpeg/dcmdjpls/dcmdrle or GDCM's gdcmconv --raw and prints
"name ok" or "name: why" per line.

`pixel-data FILE TARGET` writes the file's Pixel Data value as pydicom reads it.

Run: /usr/bin/python3 codec_fixtures.py FOLDER | verify FOLDER | pixel-data FILE TARGET"""
import os
import subprocess
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate, generate_pixel_data_frame
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

TEST_FILES = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
ROWS, COLUMNS = 37, 53

# name: bits allocated, bits stored, signed
LAYOUTS = {
    "u16_12": (16, 12, False),
    "u16_16": (16, 16, False),
    "s16_16": (16, 16, True),
    "s16_12": (16, 12, True),
    "u8_8": (8, 8, False),
}

# name: command (input and output are appended), layouts it applies to, tolerance (None: lossless; a
# fraction: of the range of the samples; else the largest difference)
COMPRESSIONS = {
    "jpeg_sv1": (["dcmcjpeg", "+e1"], list(LAYOUTS), None),
    "jpeg_p14_sv6": (["dcmcjpeg", "+el", "+sv", "6"], list(LAYOUTS), None),
    "jpeg_fragments": (["dcmcjpeg", "+e1", "+fs", "1"], ["u16_16"], None),
    "jpeg_baseline": (["dcmcjpeg", "+eb", "+q", "95"], ["u8_8"], 0.05),
    "jpeg_extended": (["dcmcjpeg", "+ee", "+q", "95"], ["u16_12", "u8_8"], 0.05),
    "jpls": (["dcmcjpls"], list(LAYOUTS), None),
    "jpls_fragments": (["dcmcjpls", "+fs", "1"], ["u16_16"], None),
    "jpls_near": (["dcmcjpls", "+en", "+md", "2"], ["u16_12", "u8_8"], 2),
    "rle": (["dcmcrle"], list(LAYOUTS), None),
    "j2k": (["gdcmconv", "--j2k"], list(LAYOUTS), None),
    "j2k_lossy": (["gdcmconv", "--j2k", "--lossy", "-r", "10"], ["u16_12"], 0.05),
}


def samples(bits_stored, signed):
    """A smooth ramp with a little noise, the extremes of the range in two corners."""
    low, high = (-(1 << (bits_stored - 1)), (1 << (bits_stored - 1)) - 1) if signed else (0, (1 << bits_stored) - 1)
    y, x = np.mgrid[0:ROWS, 0:COLUMNS]
    ramp = low + (high - low) * (x + y) / (ROWS + COLUMNS - 2)
    noise = np.random.default_rng(bits_stored).integers(-3, 4, size=ramp.shape)
    values = np.clip(np.round(ramp) + noise, low, high)
    values[0, 0], values[-1, -1] = low, high
    return values


def write_native(path, bits_allocated, bits_stored, signed, values):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"  # Secondary Capture Image Storage
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
    ds.Modality, ds.PatientName, ds.PatientID = "OT", "Codec^Test", "CODEC"
    ds.Rows, ds.Columns, ds.SamplesPerPixel = ROWS, COLUMNS, 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = bits_allocated, bits_stored, bits_stored - 1
    ds.PixelRepresentation = 1 if signed else 0
    dtype = {(8, False): "<u1", (16, False): "<u2", (16, True): "<i2"}[(bits_allocated, signed)]
    ds.PixelData = values.astype(dtype).tobytes()
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)
    return ds.PixelData


def pixel_data_element(path):
    ds = pydicom.dcmread(path)
    raw = ds.get_item(0x7FE00010)
    return ds, raw.value_tell - 12


def manifest_line(name, path, expected, tolerance):
    ds, offset = pixel_data_element(path)
    fields = [name, path, ds.file_meta.TransferSyntaxUID, offset, ds.Rows, ds.Columns, ds.BitsAllocated,
              ds.BitsStored, ds.PixelRepresentation, expected, tolerance]
    return "\t".join(str(f) for f in fields)


def split_fragments(source, target):
    """The file again with its one fragment cut into two items."""
    ds = pydicom.dcmread(source)
    frame = next(generate_pixel_data_frame(ds.PixelData, 1))
    ds.PixelData = encapsulate([frame], fragments_per_frame=2, has_bot=False)
    ds.save_as(target, write_like_original=False)


def make(folder):
    lines = []
    for layout, (allocated, stored, signed) in LAYOUTS.items():
        native = os.path.join(folder, layout + ".dcm")
        expected = os.path.join(folder, layout + ".raw")
        with open(expected, "wb") as f:
            f.write(write_native(native, allocated, stored, signed, samples(stored, signed)))
        for compression, (command, layouts, tolerance) in COMPRESSIONS.items():
            if layout not in layouts:
                continue
            path = os.path.join(folder, "%s_%s.dcm" % (layout, compression))
            subprocess.run(command + [native, path], check=True, capture_output=True)
            if isinstance(tolerance, float):
                tolerance = round(tolerance * ((1 << stored) - 1))
            lines.append(manifest_line("%s_%s" % (layout, compression), path, expected, tolerance or 0))
    split = os.path.join(folder, "s16_16_j2k_fragments.dcm")
    split_fragments(os.path.join(folder, "s16_16_j2k.dcm"), split)
    lines.append(manifest_line("s16_16_j2k_fragments", split, os.path.join(folder, "s16_16.raw"), 0))

    # pydicom's lossless copies of MR_small, against MR_small's own samples.
    expected = os.path.join(folder, "MR_small.raw")
    with open(expected, "wb") as f:
        f.write(pydicom.dcmread(os.path.join(TEST_FILES, "MR_small.dcm")).pixel_array.astype("<i2").tobytes())
    for name in ("MR_small_jp2klossless", "MR_small_jpeg_ls_lossless", "MR_small_RLE"):
        lines.append(manifest_line(name, os.path.join(TEST_FILES, name + ".dcm"), expected, 0))
    # Real files of other makers, against what GDCM's and DCMTK's own tools decode them to (the bits
    # above Bits Stored cleared, or set to the sign: a code stream may say unsigned where the data set
    # says signed, as J2K_pixelrep_mismatch's does).
    for name, tool in (("693_J2KI", ["gdcmconv", "--raw"]), ("J2K_pixelrep_mismatch", ["gdcmconv", "--raw"]),
                       ("JPGExtended", ["dcmdjpeg"])):
        source = os.path.join(TEST_FILES, name + ".dcm")
        decoded = os.path.join(folder, name + ".decoded.dcm")
        subprocess.run(tool + [source, decoded], check=True, capture_output=True)
        original = pydicom.dcmread(source)
        stored, signed = original.BitsStored, original.PixelRepresentation == 1
        values = np.frombuffer(pydicom.dcmread(decoded).PixelData, dtype="<u2").astype(np.int64) & ((1 << stored) - 1)
        if signed:
            values = np.where(values >= 1 << (stored - 1), values - (1 << stored), values)
        expected = os.path.join(folder, name + ".raw")
        with open(expected, "wb") as f:
            f.write(values.astype("<i2" if signed else "<u2").tobytes())
        lines.append(manifest_line(name, source, expected, 0))
    with open(os.path.join(folder, "manifest.tsv"), "w") as f:
        f.write("\n".join(lines) + "\n")



DECOMPRESSORS = {
    "1.2.840.10008.1.2.4.57": ["dcmdjpeg"], "1.2.840.10008.1.2.4.70": ["dcmdjpeg"],
    "1.2.840.10008.1.2.4.80": ["dcmdjpls"], "1.2.840.10008.1.2.5": ["dcmdrle"],
    "1.2.840.10008.1.2.4.90": ["gdcmconv", "--raw"],
}


def verify(folder):
    for line in open(os.path.join(folder, "verify.tsv")).read().splitlines():
        name, syntax, value, rows, columns, allocated, stored, representation, expected = line.split("\t")
        meta = FileMetaDataset()
        meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
        meta.MediaStorageSOPInstanceUID = generate_uid()
        meta.TransferSyntaxUID = syntax
        ds = Dataset()
        ds.file_meta = meta
        ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID
        ds.Rows, ds.Columns, ds.SamplesPerPixel = int(rows), int(columns), 1
        ds.PhotometricInterpretation = "MONOCHROME2"
        ds.BitsAllocated, ds.BitsStored, ds.HighBit = int(allocated), int(stored), int(stored) - 1
        ds.PixelRepresentation = int(representation)
        ds.is_little_endian, ds.is_implicit_VR = True, False
        with open(value, "rb") as f:
            encapsulated = f.read()
        # pydicom writes the sequence delimiter of undefined-length pixel data itself.
        if encapsulated[-8:] != b"\xfe\xff\xdd\xe0\x00\x00\x00\x00":
            print("%s: the value does not end in a sequence delimiter" % name)
            continue
        ds.PixelData = encapsulated[:-8]
        ds["PixelData"].is_undefined_length = True
        ds["PixelData"].VR = "OB"
        compressed = os.path.join(folder, name + ".encoded.dcm")
        decompressed = os.path.join(folder, name + ".decoded.dcm")
        ds.save_as(compressed, write_like_original=False)
        run = subprocess.run(DECOMPRESSORS[syntax] + [compressed, decompressed], capture_output=True, text=True)
        if run.returncode != 0:
            print("%s: %s failed: %s" % (name, DECOMPRESSORS[syntax][0], (run.stderr or run.stdout).strip()))
            continue
        got = pydicom.dcmread(decompressed)
        dtype = "<i2" if (int(allocated), int(representation)) == (16, 1) else "<u2" if int(allocated) == 16 else "u1"
        want = np.frombuffer(open(expected, "rb").read(), dtype=dtype)
        # Only the bits stored count: the decompressors leave those above as they like.
        mask = (1 << int(stored)) - 1
        same = np.array_equal(got.pixel_array.reshape(-1).astype(np.int64) & mask, want.astype(np.int64) & mask)
        print("%s %s" % (name, "ok" if same else ": samples differ"))


def pixel_data(path, target):
    """The file's Pixel Data value as pydicom reads it (a Deflated file inflated)."""
    with open(target, "wb") as f:
        f.write(pydicom.dcmread(path).PixelData)


if __name__ == "__main__":
    if sys.argv[1] == "verify":
        verify(sys.argv[2])
    elif sys.argv[1] == "pixel-data":
        pixel_data(sys.argv[2], sys.argv[3])
    else:
        make(sys.argv[1])

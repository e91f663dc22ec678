"""Prints what pydicom reads from each DICOM file named on the command line,
one 'file<TAB>key<TAB>value' line per fact, for the reader's tests to compare.
Texts are printed as hex of their raw bytes; numbers in decimal."""
import sys
import warnings

import numpy as np
import pydicom
from pydicom.tag import Tag

warnings.simplefilter("ignore")


def raw_text(elem):
    value = elem.value
    if isinstance(value, bytes):
        raw = value
    else:
        # Re-read the raw bytes of a text element through the file's own encoding.
        raw = elem.original_value if hasattr(elem, "original_value") else None
        if raw is None:
            raw = str(value).encode("latin-1", "replace")
        elif not isinstance(raw, bytes):
            raw = str(raw).encode("latin-1", "replace")
    return raw


def emit(name, key, value):
    print(f"{name}\t{key}\t{value}")


for path in sys.argv[1:]:
    try:
        ds = pydicom.dcmread(path, force=True)
    except Exception:  # pydicom cannot read it: nothing to compare
        continue
    emit(path, "read", 1)
    emit(path, "little", int(bool(ds.is_little_endian)))
    emit(path, "implicit", int(bool(ds.is_implicit_VR)))
    for key, tag in (("rows", 0x00280010), ("columns", 0x00280011), ("bits_allocated", 0x00280100),
                     ("pixel_representation", 0x00280103), ("bits_stored", 0x00280101),
                     ("high_bit", 0x00280102)):
        if tag in ds and ds[tag].value is not None and not isinstance(ds[tag].value, bytes):
            emit(path, key, int(ds[tag].value))
    for key, tag in (("sop_instance_uid", 0x00080018), ("study_instance_uid", 0x0020000D),
                     ("series_instance_uid", 0x0020000E), ("patient_name", 0x00100010),
                     ("modality", 0x00080060)):
        elem = ds.get(Tag(tag))  # the data set's own element, never one nested in a sequence
        if elem is not None and elem.value not in (None, ""):
            emit(path, key, raw_text(elem).rstrip(b"\0 ").hex())
    for key, tag in (("instance_number", 0x00200013), ("series_number", 0x00200011)):
        if tag in ds and ds[tag].value not in (None, ""):
            emit(path, key, int(ds[tag].value))
    if 0x00281053 in ds and ds[0x00281053].value not in (None, ""):
        emit(path, "rescale_slope", repr(float(ds[0x00281053].value)))
    if 0x00281052 in ds and ds[0x00281052].value not in (None, ""):
        emit(path, "rescale_intercept", repr(float(ds[0x00281052].value)))
    if "PixelData" in ds:
        data = ds.PixelData
        encapsulated = ds[0x7FE00010].is_undefined_length
        emit(path, "encapsulated", int(encapsulated))
        if not encapsulated:
            emit(path, "pixel_data_length", len(data))
            emit(path, "pixel_data_head", data[:16].hex())
            emit(path, "pixel_data_tail", data[-16:].hex())
        ts = getattr(getattr(ds, "file_meta", None), "TransferSyntaxUID", None)
        photometric = str(ds.get("PhotometricInterpretation", ""))
        # Samples as stored: grey images, and RGB whose samples pydicom only reorders.
        plain = (photometric.startswith("MONOCHROME") and int(ds.get("SamplesPerPixel", 1)) == 1) or \
            photometric == "RGB"
        if not encapsulated and plain and \
                int(ds.get("BitsAllocated", 0)) in (8, 16) and ts != "1.2.840.10008.1.2.1.99":
            try:
                pixels = ds.pixel_array.astype(np.int64).ravel()
            except Exception:
                pixels = None
            if pixels is not None:
                slope = float(ds.get("RescaleSlope", 1) or 1)  # in double, as the reader reads them
                intercept = float(ds.get("RescaleIntercept", 0) or 0)
                rescaled = np.trunc(pixels.astype(np.float64) * slope + intercept).astype(np.int64)
                emit(path, "pixel_count", pixels.size)
                emit(path, "pixel_sum", int(pixels.sum()))
                emit(path, "pixel_min", int(pixels.min()))
                emit(path, "pixel_max", int(pixels.max()))
                emit(path, "rescaled_sum", int(rescaled.sum()))

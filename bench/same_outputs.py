#!/usr/bin/python3
"""same_outputs.py A B: whether the files of folders A and B (two builds' New_DICOM of one case) are the
same bytes once the UIDs each run draws afresh (SOP Instance UID, its file meta copy, Series Instance
UID) are blanked. Exits 1 when any differs."""
import sys
from pathlib import Path

import pydicom


def blanked(path):
    raw = bytearray(path.read_bytes())
    ds = pydicom.dcmread(str(path), stop_before_pixels=True)
    for uid in {str(ds.SOPInstanceUID), str(ds.SeriesInstanceUID), str(ds.file_meta.MediaStorageSOPInstanceUID)}:
        value = uid.encode()
        at = raw.find(value)
        while at >= 0:
            raw[at:at + len(value)] = b"x" * len(value)
            at = raw.find(value, at + len(value))
    return bytes(raw)


def main():
    a, b = Path(sys.argv[1]), Path(sys.argv[2])
    names = sorted(p.name for p in a.iterdir())
    if names != sorted(p.name for p in b.iterdir()):
        print("the folders hold other files")
        return 1
    differ = [n for n in names if blanked(a / n) != blanked(b / n)]
    print(f"{len(names)} files, {len(differ)} differ" + (": " + ", ".join(differ[:5]) if differ else ""))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())

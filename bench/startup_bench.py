#!/usr/bin/python3
"""Times, side by side in one run, how quorvane binaries start: `--version`, `info FILE`, a command
on DCMTK (`echo --help`), `render --dicom` of the study's 200 files, and the benchmark's conversion
(200 x 512 x 512, int16 or float32, into a new folder, durable and with --no-sync), each binary in
turn within a round so that a drift of the machine touches all alike. Prints per case and binary the
median wall time, the median processor time and the largest peak resident size (/usr/bin/time's %M),
and the DCMTK libraries the binary's ELF file names.

usage: startup_bench.py [--runs N] [--work DIR] [--dtype int16|float32] BINARY...
   (the study is made by bench/make_scale_study.py in DIR, or a temporary folder removed after)"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SLICES, SIZE = 200, 512


def spawn(argv, record):
    """Wall seconds, processor seconds, peak KB and exit status of one run, output thrown away. GNU
    time reports the peak: a child of this (larger) process would count this one's pages too."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        pid = os.posix_spawn("/usr/bin/time", ["/usr/bin/time", "-q", "-f", "%e s %M KB %x", "-o", record,
                                               *argv], os.environ,
                             file_actions=[(os.POSIX_SPAWN_DUP2, null.fileno(), 1),
                                           (os.POSIX_SPAWN_DUP2, null.fileno(), 2)])
        _, _, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
    with open(record) as f:
        _, _, peak, _, status = f.read().split()[-5:]
    return wall, usage.ru_utime + usage.ru_stime, int(peak), int(status)


def dcmtk_libraries(binary):
    out = subprocess.run(["readelf", "-d", binary], capture_output=True, text=True).stdout
    names = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)
    return len(names), [n for n in names if re.match(r"lib(dcm|of)", n)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--work")
    parser.add_argument("--dtype", choices=("int16", "float32"), default="int16")
    parser.add_argument("binaries", nargs="+")
    options = parser.parse_args()
    binaries = [os.path.abspath(b) for b in options.binaries]
    work = options.work or tempfile.mkdtemp(prefix="qv_startup_bench_")
    try:
        if not os.path.isfile(os.path.join(work, "processed.nii")):
            subprocess.run([sys.executable, os.path.join(HERE, "make_scale_study.py"), work, str(SLICES),
                            str(SIZE), str(SIZE), "--dtype", options.dtype], check=True, stdout=subprocess.DEVNULL)
        dicom = os.path.join(work, "dicom")
        nifti = os.path.join(work, "processed.nii")
        first = os.path.join(dicom, sorted(os.listdir(dicom))[0])
        cases = {"--version": ["--version"], "info FILE": ["info", first], "echo --help": ["echo", "--help"],
                 "render --dicom": ["render", "--dicom", dicom, "-o", os.path.join(work, "view.png")],
                 "convert (new folder)": ["convert", "-q", "--nifti", nifti, dicom],
                 "convert --no-sync": ["convert", "-q", "--no-sync", "--nifti", nifti, dicom]}
        results = {(case, b): [] for case in cases for b in binaries}
        statuses = {}
        for round_number in range(options.runs + 1):  # the first round warms the caches up
            for case, args in cases.items():
                for binary in binaries:
                    if case.startswith("convert"):
                        shutil.rmtree(os.path.join(dicom, "New_DICOM"), ignore_errors=True)
                        subprocess.run(["sync"])
                    measured = spawn([binary, *args], os.path.join(work, "time.txt"))
                    statuses[(case, binary)] = measured[3]
                    if round_number:
                        results[(case, binary)].append(measured)
        for binary in binaries:
            count, dcmtk = dcmtk_libraries(binary)
            print("%s: %d libraries named, %d of DCMTK" % (binary, count, len(dcmtk)))
        print("%-22s %-44s %10s %10s %10s  %s" % ("case", "binary", "wall ms", "cpu ms", "peak KB", "exit"))
        for case in cases:
            for binary in binaries:
                runs = results[(case, binary)]
                print("%-22s %-44s %10.1f %10.1f %10d  %d" % (
                    case, binary[-44:], 1000 * statistics.median(r[0] for r in runs),
                    1000 * statistics.median(r[1] for r in runs), max(r[2] for r in runs),
                    statuses[(case, binary)]))
    finally:
        if not options.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""`quorvane` holds the commands that do without DCMTK and never loads it: its ELF file needs none of
DCMTK's libraries, and the loader opens none for its commands. A command that needs DCMTK (seg, send,
echo, demo, convert --send, info or render meeting a segmentation) goes whole to quorvane-full, beside
it or in libexec, with the same arguments and the same output and exit status as when run there; where
quorvane-full is missing such a command fails with one line and status 2, and the others still work.

Run: /usr/bin/python3 test_light_program.py QUORVANE_BINARY SOURCE_DIR"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BINARY = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/quorvane")
BUILD = os.path.dirname(BINARY)
FULL = os.path.join(BUILD, "quorvane-full")
# DCMTK's libraries, and the codecs beside them (OpenJPEG, CharLS) that compressed pixel data needs.
DCMTK = re.compile(r"lib(dcm|of|i2d|cmr|openjp2|charls)[a-z0-9]*\.so")


def run(binary, *args, env=None, cwd=None, timeout=120):
    result = subprocess.run([binary, *args], capture_output=True, env=env, cwd=cwd, timeout=timeout)
    return result.returncode, result.stdout.decode(errors="replace"), result.stderr.decode(errors="replace")


def needed(binary):
    """The libraries the ELF file names (DT_NEEDED)."""
    out = subprocess.run(["readelf", "-d", binary], capture_output=True, text=True, check=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def loaded(binary, *args):
    """The libraries the loader opens for one run, across a hand-over too, and the run's status."""
    env = dict(os.environ, LD_DEBUG="files")
    code, out, err = run(binary, *args, env=env)
    names = [line.split("file=")[1].split()[0] for line in err.splitlines()
             if "file=" in line and "needed by" in line]
    return names, code


class LightProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="qv_light_")
        cls.demo = os.path.join(cls.tmp.name, "demo")
        code, _, err = run(FULL, "demo", "--quiet", cls.demo)
        assert code == 0, err
        cls.study = os.path.join(cls.demo, "dicom")
        cls.nifti = os.path.join(cls.demo, "processed.nii")
        cls.image = sorted(glob.glob(os.path.join(cls.study, "*.dcm")))[0]
        cls.seg = glob.glob(os.path.join(cls.study, "SEG", "*"))[0]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def test_the_program_names_no_dcmtk_library_and_the_full_program_does(self):
        light = needed(BINARY)
        self.assertTrue(light, "readelf gave no NEEDED entries")
        self.assertEqual([name for name in light if DCMTK.search(name)], [])
        self.assertTrue([name for name in needed(FULL) if DCMTK.search(name)])

    def test_commands_without_dcmtk_load_none_of_it_and_the_others_hand_over(self):
        png = self.path("view.png")
        light = {"version": ["--version"], "help": ["help", "convert"],
                 "info": ["info", self.image], "info --json of a segmentation": ["info", "--json", self.seg],
                 "info --all of a segmentation": ["info", self.seg, "--all"],
                 "convert": ["convert", "--quiet", "--nifti", self.nifti, self.study],
                 "render": ["render", "--nifti", self.nifti, "--dicom", self.study, "-o", png],
                 # A pipe's end opened for reading would wait for this very program to write.
                 "render into a pipe": ["render", "--nifti", self.nifti, "-o", "/dev/stdout"]}
        full = {"echo --help": ["echo", "--help"], "help seg": ["help", "seg"],
                "info of a segmentation": ["info", self.image, self.seg],
                "info of a segmentation named after --": ["info", "--", self.seg],
                "render --seg": ["render", "--dicom", self.study, "--seg", self.seg, "-o", png],
                "render over a folder holding a segmentation": ["render", "--dicom", self.study,
                                                                os.path.dirname(self.seg), "-o", png],
                "convert --send": ["convert", "--send=NOPE", self.study],
                "convert --tls": ["convert", "--tls", self.study],
                "convert --timeout=5": ["convert", "--timeout=5", self.study]}
        for group, expect_dcmtk in ((light, False), (full, True)):
            for name, args in group.items():
                with self.subTest(command=name):
                    libraries, _ = loaded(BINARY, *args)
                    self.assertTrue(libraries, "LD_DEBUG gave no list of libraries")
                    self.assertEqual(any(DCMTK.search(lib) for lib in libraries), expect_dcmtk, libraries)

    def test_a_handed_over_command_says_and_does_what_the_full_program_does(self):
        cases = [["echo"], ["send", "--to", "AE@bad host:1", self.image], ["seg", "--help"],
                 ["help", "send"], ["demo", "--no-such-option"], ["info", self.seg],
                 ["info", "--offsets", self.image, self.seg],
                 ["convert", "--send", "AE@127.0.0.1:0", "--timeout", "0", self.study],
                 ["convert", "--tls", "--nifti", self.nifti, self.study],
                 ["render", "--dicom", self.study, "--seg", self.seg]]
        for args in cases:
            with self.subTest(args=args):
                light = run(BINARY, *args)
                self.assertEqual(light, run(FULL, *args))
                self.assertNotIn("quorvane-full", light[1] + light[2])

    def test_a_pipe_named_as_a_file_is_not_read_for_the_class(self):
        # Opened for reading, the pipe that is this program's stdout would wait for this program.
        for binary in (BINARY, FULL):
            with self.subTest(binary=os.path.basename(binary)):
                code, out, err = run(binary, "info", "/dev/stdout", timeout=30)
                self.assertEqual(code, 1)
                self.assertIn("it is not a regular file", err)

    def test_a_hand_over_works_from_an_installed_tree(self):
        root = self.path("installed")
        made = subprocess.run(["cmake", "--install", BUILD, "--prefix", root], capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        self.assertTrue(os.access(os.path.join(root, "libexec", "quorvane", "quorvane-full"), os.X_OK))
        program = os.path.join(root, "bin", "quorvane")
        code, out, err = run(program, "echo", "--help")
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(out.startswith("usage: quorvane echo"), out)
        code, out, err = run(program, "info", self.seg)
        self.assertEqual((code, err), (0, ""))
        self.assertIn("Segmentation:", out)

    def test_a_missing_full_program_is_one_line_and_status_2_and_the_rest_works(self):
        alone = self.path("alone")
        os.makedirs(alone, exist_ok=True)
        program = os.path.join(alone, "quorvane")
        shutil.copy(BINARY, program)
        demo_dir = self.path("no_demo")
        study = self.path("study_alone")
        shutil.copytree(self.study, study, ignore=shutil.ignore_patterns("New_DICOM", "SEG"))
        for args in (["seg", "--nifti", self.nifti, study], ["send", "--to", "A@h:1", study], ["echo"],
                     ["demo", demo_dir], ["help", "echo"], ["info", self.seg],
                     ["render", "--dicom", study, "--seg", self.seg, "-o", self.path("none.png")],
                     ["convert", "--send", "A@127.0.0.1:104", study]):
            with self.subTest(args=args):
                code, out, err = run(program, *args)
                self.assertEqual((code, out), (2, ""))
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertTrue(err.startswith("quorvane %s: sending, segmentations and compressed templates are not available "
                                               "(quorvane-full: No such file or directory" % args[0]), err)
        self.assertFalse(os.path.exists(demo_dir))
        self.assertFalse(os.path.exists(os.path.join(study, "New_DICOM")))
        self.assertFalse(os.path.exists(self.path("none.png")))
        for args in (["--version"], ["info", self.image], ["convert", "-q", "--nifti", self.nifti, study]):
            with self.subTest(args=args):
                code, _, err = run(program, *args)
                self.assertEqual((code, err), (0, ""))
        self.assertTrue(os.listdir(os.path.join(study, "New_DICOM")))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

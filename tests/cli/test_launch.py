"""How `quorvane` starts: the commands without a window never load Qt, and the
window (its own program, quorvane-gui) is found beside quorvane or in the
installation's libexec folder, with a one-line message when it is missing.

Run: /usr/bin/python3 test_launch.py QUORVANE_BINARY SOURCE_DIR"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BINARY = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/quorvane")
GUI = os.path.join(os.path.dirname(BINARY), "quorvane-gui")


def run(binary, *args, env=None):
    result = subprocess.run([binary, *args], capture_output=True, env=env, timeout=60)
    return result.returncode, result.stdout.decode(), result.stderr.decode()


def loaded_libraries(*args):
    """The shared libraries the dynamic loader opens for one run."""
    env = dict(os.environ, LD_DEBUG="files")
    _, _, err = run(BINARY, *args, env=env)
    return [line.split("file=")[1].split()[0] for line in err.splitlines()
            if "file=" in line and "[0];  needed by" in line]


class Launch(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def test_commands_without_a_window_load_no_qt(self):
        for args in (["--help"], ["info", "/dev/null"], ["convert"], ["render"]):
            with self.subTest(args=args):
                libraries = loaded_libraries(*args)
                self.assertTrue(libraries, "LD_DEBUG gave no list of libraries")
                self.assertEqual([name for name in libraries if "Qt" in name], [])

    def test_a_missing_window_is_one_line_and_a_failure(self):
        alone = os.path.join(self.tmp.name, "quorvane")
        shutil.copy(BINARY, alone)
        for args in ([], ["gui"], ["gui", "--screenshot", os.path.join(self.tmp.name, "x.png")]):
            with self.subTest(args=args):
                code, out, err = run(alone, *args)
                self.assertEqual(code, 2)
                self.assertEqual(out, "")
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertTrue(err.startswith("quorvane: the window is not available"), err)
        self.assertFalse(os.path.exists(os.path.join(self.tmp.name, "x.png")))

    @unittest.skipUnless(os.path.exists(GUI), "this build has no window")
    def test_the_window_is_found_beside_and_in_libexec_with_its_options(self):
        layouts = {"build": ("quorvane", "quorvane-gui"),
                   "installed": ("bin/quorvane", "libexec/quorvane/quorvane-gui")}
        for name, (program, gui) in layouts.items():
            with self.subTest(layout=name):
                root = os.path.join(self.tmp.name, name)
                for source, target in ((BINARY, program), (GUI, gui)):
                    os.makedirs(os.path.dirname(os.path.join(root, target)), exist_ok=True)
                    shutil.copy(source, os.path.join(root, target))
                code, out, err = run(os.path.join(root, program), "gui", "--help")
                self.assertEqual((code, err), (0, ""))
                self.assertIn("--screenshot", out)
                # Options go to the window's program unchanged, errors included.
                code, _, err = run(os.path.join(root, program), "gui", "--no-such-option")
                self.assertEqual(code, 2)
                self.assertTrue(err.startswith("quorvane gui: "), err)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])

#!/usr/bin/python3
"""The arguments of every command as a user mistypes them: an unknown option (with '=' and without), a
missing value, a flag given a value, "--", help before or after a mistake. Each gives one line naming the
mistake, then the command's usage, and status 2; nothing is read or written.

Run: /usr/bin/python3 test_arguments.py QUORVANE_BINARY SOURCE_DIR"""
import os
import subprocess
import sys
import tempfile
import unittest

BINARY = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build/quorvane"

USAGE = "(usage)"  # the command's usage follows the line

# The arguments; the exit status; stderr's first line and whether the usage follows it.
CASES = [
    (["convert", "--bogus=1", "x"], 2, "quorvane convert: unknown option --bogus", USAGE),
    (["convert", "--swap-si=1", "x"], 2, "quorvane convert: unknown option --swap-si", USAGE),
    (["convert", "-q=1", "x"], 2, "quorvane convert: unknown option -q", USAGE),
    (["convert", "x", "--nifti"], 2, "quorvane convert: --nifti needs a value", USAGE),
    (["convert", "-h", "--bogus"], 2, "quorvane convert: unknown option --bogus", USAGE),
    (["convert", "--nifti-volume", "0", "--bogus"], 2,
     "quorvane convert: --nifti-volume needs a volume number from 1 on, not '0'", USAGE),
    (["convert", "--nifti-volume=abc", "x"], 2,
     "quorvane convert: --nifti-volume needs a volume number from 1 on, not 'abc'", USAGE),
    (["convert", "--geometry=sideways", "x"], 2, "quorvane convert: --geometry is auto or ignore, not 'sideways'",
     USAGE),
    # After "--" an option's name is a file's.
    (["convert", "--", "--nifti"], 1, "quorvane convert: no such file or folder: --nifti", None),
    # The options of the send, read by the program that sends.
    (["convert", "x", "--send"], 2, "quorvane convert: --send needs a value", USAGE),
    (["convert", "--tls=1", "x"], 2, "quorvane convert: unknown option --tls", USAGE),
    (["convert", "--timeout=0", "--send", "A@h:1", "x"], 2,
     "quorvane convert: --timeout needs whole seconds from 1 to 86400, not '0'", None),
    (["seg", "--nifti"], 2, "quorvane seg: --nifti needs a value", USAGE),
    (["seg", "--bogus=1"], 2, "quorvane seg: unknown option --bogus", USAGE),
    (["seg", "--nifti-volume=x", "--bogus"], 2, "quorvane seg: --nifti-volume needs a number from 1 on, not 'x'",
     USAGE),
    (["seg", "--nifti", "x", "--tls=1", "d"], 2, "quorvane seg: unknown option --tls", USAGE),
    (["send", "-q"], 2, "quorvane send: unknown option -q", USAGE),
    (["send", "--to"], 2, "quorvane send: --to needs a value", USAGE),
    (["send", "--to=A@h:1"], 2, "quorvane send: no DICOM file or folder given", USAGE),
    (["send", "--send", "A@h:1"], 2, "quorvane send: unknown option --send", USAGE),
    (["echo", "--to", "A@h:1", "file"], 2, "quorvane echo: echo takes no files: 'file'", USAGE),
    (["echo", "--bogus", "-h"], 2, "quorvane echo: unknown option --bogus", USAGE),
    # render takes no '=' and no names: each unknown argument is quoted whole.
    (["render", "foo"], 2, "quorvane render: unknown option 'foo'", USAGE),
    (["render", "--nifti=x"], 2, "quorvane render: unknown option '--nifti=x'", USAGE),
    (["render", "--"], 2, "quorvane render: unknown option '--'", USAGE),
    (["render", "--dicom", "-o", "x.png"], 2, "quorvane render: --dicom needs at least one file or folder", USAGE),
    (["render", "--nifti", "a", "--wl"], 2, "quorvane render: --wl needs a value", USAGE),
    (["render", "--nifti", "a", "--slice", "two"], 2, "quorvane render: --slice needs a whole number, not 'two'",
     USAGE),
    # The last value counts, and each is checked.
    (["render", "--nifti", "a", "--nifti-volume", "2", "--nifti-volume", "x", "-o", "y.png"], 2,
     "quorvane render: --nifti-volume needs a volume number from 1 on, not 'x'", USAGE),
    (["info", "--json=1", "x"], 2, "quorvane info: unknown option '--json=1'", USAGE),
    (["info", "--bogus", "-h"], 2, "quorvane info: unknown option '--bogus'", USAGE),
    (["info"], 2, "usage: quorvane info [--offsets | --all | --json] FILE...", None),
    (["demo", "a", "b"], 2, "quorvane demo: unexpected argument 'b'", USAGE),
]


class ArgumentMistakes(unittest.TestCase):
    def test_each_mistake_is_one_line_and_the_usage(self):
        with tempfile.TemporaryDirectory(prefix="qv_arguments_") as folder:
            for args, status, line, usage in CASES:
                with self.subTest(args=args):
                    result = subprocess.run([BINARY, *args], cwd=folder, capture_output=True, text=True,
                                            timeout=60)
                    errors = result.stderr.splitlines()
                    self.assertEqual((result.returncode, errors[0] if errors else ""), (status, line))
                    if usage:
                        self.assertTrue(errors[1].startswith("usage: quorvane " + args[0]), errors[1])
                    else:
                        self.assertFalse(any(e.startswith("usage:") for e in errors[1:]), result.stderr)
                    self.assertEqual(os.listdir(folder), [])

    def test_help_answers_at_once_where_it_stands_first(self):
        for args in (["info", "-h", "--bogus"], ["demo", "--help", "--bogus"]):
            with self.subTest(args=args):
                result = subprocess.run([BINARY, *args], capture_output=True, text=True, timeout=60)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertTrue(result.stdout.startswith("usage: quorvane " + args[0]), result.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])

"""quorvane --version, the top-level help, and each command's help: `quorvane help COMMAND` and
`quorvane COMMAND --help` give the same text, one line per option, and every option listed is one
the command takes.

Run: /usr/bin/python3 test_help.py QUORVANE_BINARY SOURCE_DIR"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

BINARY = sys.argv[1] if len(sys.argv) > 1 else "build/quorvane"
SOURCE = sys.argv[2] if len(sys.argv) > 2 else "."

# Every option each command takes.
OPTIONS = {
    "gui": ["--nifti", "--nifti-volume", "--dicom", "--seg", "--swap-si", "--slice", "--wl", "--ww", "--geometry",
            "--exact", "--allow-partial", "--no-sync", "--series-description", "--window", "--keep-image-type",
            "--output-folder", "--transfer-syntax", "--screenshot", "--quit-after-ms", "--help"],
    "convert": ["--nifti", "--nifti-volume", "--swap-si", "--series-number", "--target-volume",
                "--total-volume", "--uid-root", "--geometry", "--exact", "--allow-partial", "--no-sync",
                "--series-description", "--window",
                "--keep-image-type", "--output-folder", "--transfer-syntax", "--quiet", "--send", "--calling-ae",
                "--timeout", "--tls", "--cert", "--key", "--trust", "--help"],
    "info": ["--offsets", "--all", "--json", "--help"],
    "render": ["--nifti", "--nifti-volume", "--dicom", "--target-volume", "--total-volume", "--geometry",
               "--view", "--seg", "--swap-si", "--slice", "--wl", "--ww", "-o", "--help"],
    "demo": ["--quiet", "--help"],
    "seg": ["--nifti", "--nifti-volume", "--labels", "--output", "--series-number", "--series-description",
            "--target-volume", "--total-volume", "--uid-root", "--geometry", "--allow-partial", "--quiet", "--send",
            "--calling-ae",
            "--timeout", "--tls", "--cert", "--key", "--trust", "--help"],
    "send": ["--to", "--calling-ae", "--timeout", "--tls", "--cert", "--key", "--trust", "--help"],
    "echo": ["--to", "--calling-ae", "--timeout", "--tls", "--cert", "--key", "--trust", "--help"],
}


def run(*args):
    result = subprocess.run([BINARY, *args], capture_output=True)
    return result.returncode, result.stdout.decode(), result.stderr.decode()


def option_lines(text):
    """The option named first on each line of the Options block."""
    names = []
    for line in text.split("\nOptions:\n", 1)[1].split("\n\n", 1)[0].splitlines():
        match = re.match(r"  (-\w, )?(-[-\w]+|[A-Z]+)\b", line)
        if match:
            names.append(match.group(2))
    return names


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(Quorvane VERSION ([0-9.]+)", f.read()).group(1)


class Help(unittest.TestCase):
    def test_version_is_the_projects(self):
        for flag in ("--version", "-V"):
            with self.subTest(flag=flag):
                self.assertEqual(run(flag), (0, "quorvane " + project_version() + "\n", ""))

    def test_top_level_help_says_what_each_command_does(self):
        for args in (["--help"], ["-h"], ["help"]):
            with self.subTest(args=args):
                code, out, err = run(*args)
                self.assertEqual((code, err), (0, ""))
                for command in ("gui", "convert", "seg", "info", "render", "demo", "send", "echo", "help"):
                    self.assertRegex(out, r"\n  %s +\w.{20,}\n" % command)
                self.assertIn("-V, --version", out)

    def test_help_command_and_command_help_list_every_option_once(self):
        for command, options in OPTIONS.items():
            with self.subTest(command=command):
                code, out, err = run(command, "--help")
                self.assertEqual((code, err), (0, ""))
                self.assertTrue(out.startswith("usage: quorvane " + command), out)
                self.assertEqual(run("help", command), (0, out, ""))
                self.assertEqual(run(command, "-h"), (0, out, ""))
                listed = option_lines(out)
                self.assertEqual(sorted(o for o in listed if o.startswith("-")), sorted(options))
                self.assertEqual(len(listed), len(set(listed)))

    def test_every_option_listed_is_taken(self):
        # An option the parser does not know is refused as unknown; a known one at worst lacks its value
        # or the other arguments.
        with tempfile.TemporaryDirectory() as tmp:
            for command, options in OPTIONS.items():
                if command == "gui":
                    continue
                for option in options:
                    with self.subTest(command=command, option=option):
                        _, _, err = run(command, option, os.path.join(tmp, "missing"))
                        self.assertNotRegex(err, r"(unknown option|unexpected argument) '?%s(?=['\s]|$)"
                                            % re.escape(option))

    def test_unknown_commands_are_refused_with_the_usage(self):
        for args in (["help", "frobnicate"], ["frobnicate"], ["help", "convert", "info"]):
            with self.subTest(args=args):
                code, out, err = run(*args)
                self.assertEqual((code, out), (2, ""))
                self.assertEqual(len([l for l in err.splitlines() if l.startswith("quorvane")]), 1, err)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])

#!/usr/bin/python3
"""The manual page and the bash completion against the program's own help: every option a command's
help lists is in the page and is completed; the page renders without a warning; --nifti completes
NIfTI files and folders only.

Run: /usr/bin/python3 test_manual.py QUORVANE_BINARY SOURCE_DIR"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BINARY = sys.argv[1] if len(sys.argv) > 1 else "build/quorvane"
SOURCE = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else ".")
MAN_PAGE = os.path.join(os.path.dirname(os.path.abspath(BINARY)), "quorvane.1")
COMPLETION = os.path.join(SOURCE, "packaging", "quorvane.bash-completion")
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
COMMANDS = ("gui", "convert", "seg", "info", "render", "demo", "send", "echo")


def help_options(command):
    out = subprocess.run([BINARY, command, "--help"], capture_output=True, text=True, check=True).stdout
    block = out.split("\nOptions:\n", 1)[1].split("\n\n", 1)[0]
    options = set()
    for line in block.splitlines():
        options.update(re.findall(r"(?:^|[ ,])(--?[a-zA-Z][-a-zA-Z]*)", line.split("  ", 2)[1]))
    return options


def complete(line, cwd):
    """The completions bash offers at the end of line, as the completion script makes them."""
    script = f"""
source {BASH_COMPLETION}
source {COMPLETION}
COMP_LINE='{line}'; COMP_POINT=${{#COMP_LINE}}
read -ra COMP_WORDS <<< "$COMP_LINE"
[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')
COMP_CWORD=$((${{#COMP_WORDS[@]}} - 1))
_quorvane quorvane "${{COMP_WORDS[COMP_CWORD]}}" "${{COMP_WORDS[COMP_CWORD-1]}}"
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
    result = subprocess.run(["bash", "-c", script], capture_output=True, text=True, cwd=cwd)
    return set(filter(None, result.stdout.splitlines())), result.stderr


class Manual(unittest.TestCase):
    @unittest.skipUnless(os.path.exists(MAN_PAGE) and shutil.which("man"),
                         "no manual page in this build (scdoc missing) or no man")
    def test_the_page_renders_and_names_every_option(self):
        result = subprocess.run(["man", "--warnings", "-l", MAN_PAGE], capture_output=True, text=True,
                                env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="0"))
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        page = re.sub(".\x08", "", result.stdout)  # no overstrike bold or underline
        for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "CONVERT OPTIONS", "INFO OPTIONS",
                        "RENDER OPTIONS", "GUI OPTIONS", "SEG OPTIONS", "DEMO OPTIONS", "SEND AND ECHO OPTIONS",
                        "EXIT STATUS"):
            self.assertIn("\n" + heading + "\n", page)
        for command in COMMANDS:
            for option in help_options(command):
                with self.subTest(command=command, option=option):
                    self.assertRegex(page, r"(?<![-\w])%s(?![-\w])" % re.escape(option))

    @unittest.skipUnless(os.path.exists(BASH_COMPLETION), "bash-completion is not installed")
    def test_completion_offers_the_commands_and_each_commands_options(self):
        with tempfile.TemporaryDirectory() as tmp:
            offered, err = complete("quorvane ", tmp)
            self.assertEqual(err, "")
            self.assertEqual(offered, set(COMMANDS) | {"help", "--help", "--version"})
            self.assertEqual(complete("quorvane help c", tmp)[0], {"convert"})
            for command in COMMANDS:
                with self.subTest(command=command):
                    offered, err = complete(f"quorvane {command} -", tmp)
                    self.assertEqual(err, "")
                    long_options = {o for o in help_options(command) if o.startswith("--") or o == "-o"}
                    self.assertEqual(offered, long_options)
            self.assertEqual(complete("quorvane convert --geometry ", tmp)[0], {"auto", "ignore"})

    @unittest.skipUnless(os.path.exists(BASH_COMPLETION), "bash-completion is not installed")
    def test_nifti_completes_nifti_files_and_folders(self):
        with tempfile.TemporaryDirectory() as tmp:
            for name in ("a.nii", "b.nii.gz", "c.hdr", "c.img", "d.txt", "e.dcm"):
                open(os.path.join(tmp, name), "w").close()
            os.mkdir(os.path.join(tmp, "folder"))
            for command in ("convert", "seg", "render", "gui"):
                with self.subTest(command=command):
                    offered, _ = complete(f"quorvane {command} --nifti ", tmp)
                    self.assertEqual(offered, {"a.nii", "b.nii.gz", "c.hdr", "c.img", "folder"})


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])

#!/usr/bin/python3
"""The Debian package: `cpack -G DEB` from the build makes quorvane_VERSION_ARCH.deb with the programs,
the manual page, the completion, the desktop entry and icon, the copyright file and the changelog,
its dependencies read from the shared libraries; lintian reports nothing on it.

Run: /usr/bin/python3 test_package.py QUORVANE_BINARY SOURCE_DIR"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BINARY = sys.argv[1] if len(sys.argv) > 1 else "build/quorvane"
SOURCE = sys.argv[2] if len(sys.argv) > 2 else "."
BUILD = os.path.dirname(os.path.abspath(BINARY))
TOOLS = ("cpack", "lintian", "dpkg-shlibdeps", "dpkg-deb")
MISSING = [tool for tool in TOOLS if shutil.which(tool) is None]


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(Quorvane VERSION ([0-9.]+)", f.read()).group(1)


@unittest.skipIf(MISSING, "the package is not checked: %s missing (packages cmake, lintian, dpkg-dev)"
                 % ", ".join(MISSING))
class DebianPackage(unittest.TestCase):
    def test_package_holds_the_program_and_lintian_is_silent(self):
        arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
        with tempfile.TemporaryDirectory(prefix="qv_deb_") as tmp:
            made = subprocess.run(["cpack", "-G", "DEB", "-B", tmp, "--config",
                                   os.path.join(BUILD, "CPackConfig.cmake")], capture_output=True, text=True)
            self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
            deb = os.path.join(tmp, "quorvane_%s_%s.deb" % (project_version(), arch))
            self.assertTrue(os.path.isfile(deb), os.listdir(tmp))

            listing = subprocess.run(["dpkg-deb", "--contents", deb], capture_output=True, text=True).stdout
            files = {line.split()[-1].lstrip(".") for line in listing.splitlines()}
            expected = {"/usr/bin/quorvane", "/usr/libexec/quorvane/quorvane-full",
                        "/usr/share/man/man1/quorvane.1.gz",
                        "/usr/share/bash-completion/completions/quorvane",
                        "/usr/share/applications/quorvane.desktop",
                        "/usr/share/icons/hicolor/scalable/apps/quorvane.svg",
                        "/usr/share/doc/quorvane/copyright", "/usr/share/doc/quorvane/changelog.gz"}
            if os.path.exists(os.path.join(BUILD, "quorvane-gui")):
                expected.add("/usr/libexec/quorvane/quorvane-gui")
            self.assertEqual(expected - files, set())

            depends = subprocess.run(["dpkg-deb", "--field", deb, "Depends"], capture_output=True,
                                     text=True).stdout
            for library in ("libc6", "libstdc++6", "zlib1g", "libpng16-16", "libdcmtk17"):
                self.assertIn(library, depends)

            # Tags are lines "X: package...: tag"; lintian's other words (run as root, say) are not.
            report = subprocess.run(["lintian", "--no-cfg", deb], capture_output=True, text=True)
            tags = [line for line in (report.stdout + report.stderr).splitlines()
                    if re.match(r"^[EWIPXCON]: ", line)]
            self.assertEqual(tags, [])
            self.assertEqual(report.returncode, 0, report.stdout + report.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

#!/usr/bin/python3
"""quorvane send and echo over TLS, against a real Orthanc on loopback that requires a client certificate;
the certificates are made by the test with openssl.

Run: /usr/bin/python3 test_send_tls.py QUORVANE_BINARY SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from convert_checks import QUORVANE, main, run_quorvane, write_demo_study  # noqa: E402
from pacs_fixture import OrthancCase, have_orthanc  # noqa: E402


def self_signed(folder, name):
    """A self-signed certificate and its unencrypted key: NAME.crt, NAME.key."""
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=" + name, "-keyout", str(folder / (name + ".key")),
                    "-out", str(folder / (name + ".crt"))], check=True, capture_output=True)
    return folder / (name + ".crt"), folder / (name + ".key")


@unittest.skipUnless(have_orthanc() and shutil.which("openssl"), "Orthanc or openssl is not installed")
class SendOverTls(OrthancCase):
    @classmethod
    def orthanc_settings(cls):
        return {"extra": {
            "DicomTlsEnabled": True,
            "DicomTlsCertificate": str(cls.server_cert),
            "DicomTlsPrivateKey": str(cls.server_key),
            "DicomTlsTrustedCertificates": str(cls.client_cert),
            "DicomTlsRemoteCertificateRequired": True,
        }}

    @classmethod
    def setUpClass(cls):
        cls.dir = cls.class_folder("qv_tls_")
        cls.server_cert, cls.server_key = self_signed(cls.dir, "pacs")
        cls.client_cert, cls.client_key = self_signed(cls.dir, "quorvane")
        super().setUpClass()
        cls.files = sorted((write_demo_study(cls.dir / "study") / "dicom").glob("*.dcm"))[:4]

    def tls(self, cert=None, key=None, trust=None):
        return ["--tls", "--cert", str(cert or self.client_cert), "--key", str(key or self.client_key),
                "--trust", str(trust or self.server_cert)]

    def test_files_arrive_over_tls_with_a_client_certificate(self):
        result = run_quorvane("send", "--to", self.orthanc.target, *self.tls(), *self.files)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(result.stdout, "Sent 4 of 4 files to %s\n" % self.orthanc.target)
        self.assertEqual(len(self.orthanc.instances()), 4)
        echo = run_quorvane("echo", "--to", self.orthanc.target, *self.tls())
        self.assertEqual((echo.returncode, echo.stdout), (0, "Echo from %s: ok\n" % self.orthanc.target))

    def test_what_the_pacs_or_this_end_does_not_trust_is_refused(self):
        cases = {
            # The PACS's certificate is not the one trusted ("TLS error: certificate verify failed").
            "untrusted PACS": self.tls(trust=self.client_cert),
            # No client certificate, which the PACS requires.
            "no client certificate": ["--tls", "--trust", str(self.server_cert)],
            # A client certificate the PACS does not trust.
            "unknown client": self.tls(cert=self.server_cert, key=self.server_key),
            # No TLS at all on a TLS port.
            "plain": [],
        }
        for name, options in cases.items():
            with self.subTest(name):
                result = run_quorvane("send", "--to", self.orthanc.target, "--timeout", "5", *options,
                                      self.files[0])
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertRegex(result.stderr, r"^quorvane send: cannot reach %s%s: .+\n$"
                                 % (self.orthanc.target, "" if name == "plain" else " over TLS"))
        self.assertEqual(self.orthanc.instances(), {})

    def test_a_key_that_does_not_fit_is_refused_without_showing_it(self):
        result = run_quorvane("send", "--to", self.orthanc.target, *self.tls(key=self.server_key), self.files[0])
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"^quorvane send: cannot set up TLS with the certificate, key \(PEM, "
                                        r"not encrypted\) and trusted certificate given: .*do not match")
        key_lines = [line for line in self.client_key.read_text().splitlines() + self.server_key.read_text().splitlines()
                     if len(line) > 20]
        for line in key_lines:
            self.assertNotIn(line, result.stdout + result.stderr)
        self.assertEqual(self.orthanc.instances(), {})

    def test_an_encrypted_key_is_refused_without_asking_for_its_passphrase(self):
        key = self.dir / "encrypted.key"
        cert = self.dir / "encrypted.crt"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-passout", "pass:secret", "-days", "2",
                        "-subj", "/CN=encrypted", "-keyout", str(key), "-out", str(cert)],
                       check=True, capture_output=True)
        # Neither a terminal nor standard input is asked: the run ends on its own.
        result = subprocess.run([QUORVANE, "send", "--to", self.orthanc.target,
                                 *self.tls(cert=cert, key=key), str(self.files[0])],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60,
                                start_new_session=True)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"^quorvane send: cannot set up TLS with the certificate, key \(PEM, "
                                        r"not encrypted\) and trusted certificate given: .+\n$")
        self.assertEqual(self.orthanc.instances(), {})


if __name__ == "__main__":
    main()

"""A real PACS on loopback ports for the send tests, started as a child process in a folder of its own and
stopped by its process id: Orthanc (a configuration written per run: its own storage, free DICOM and HTTP
ports, the called AE title checked; its REST API answers what arrived), or DCMTK's storescp (for a peer
made to fail). `OrthancCase` gives a test class one Orthanc for all its tests, emptied before each."""
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.request
from pathlib import Path

ORTHANC = "/usr/sbin/Orthanc"
AE_TITLE = "ORTHANC"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def have_orthanc():
    return os.access(ORTHANC, os.X_OK)


class LocalServer:
    """A server program in a temporary folder of its own, listening for DICOM on `self.dicom_port`."""

    def __init__(self, name, prefix):
        self.name = name
        self.folder = Path(tempfile.mkdtemp(prefix=prefix))
        self.dicom_port = free_port()
        self.process = None
        self.log = open(self.folder / "server.log", "wb")

    def start(self, command, ready=lambda: None, seconds=30):
        """Starts `command` and waits until `ready()` raises no OSError and the DICOM port takes a connection;
        stops it again when it does not come up."""
        self.process = subprocess.Popen(command, stdout=self.log, stderr=subprocess.STDOUT)
        try:
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                if self.process.poll() is not None:
                    raise RuntimeError("%s ended at start: %s"
                                       % (self.name, (self.folder / "server.log").read_text()[-2000:]))
                try:
                    ready()
                    with socket.create_connection(("127.0.0.1", self.dicom_port), timeout=1):
                        return
                except OSError:
                    time.sleep(0.1)
            raise RuntimeError("%s did not start within %d s" % (self.name, seconds))
        except BaseException:
            self.stop()
            raise

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)


class Orthanc(LocalServer):
    """Orthanc with `extra` settings merged into its configuration; `lua` is the text of a Lua script."""

    def __init__(self, extra=None, lua=None):
        super().__init__("Orthanc", "qv_orthanc_")
        self.http_port = free_port()
        config = {
            "Name": "quorvane-test",
            "StorageDirectory": str(self.folder / "storage"),
            "IndexDirectory": str(self.folder / "index"),
            "DicomAet": AE_TITLE,
            "DicomPort": self.dicom_port,
            "DicomServerEnabled": True,
            "DicomCheckCalledAet": True,
            "DicomAlwaysAllowStore": True,
            "DicomAlwaysAllowEcho": True,
            "UnknownSopClassAccepted": False,
            "HttpPort": self.http_port,
            "HttpServerEnabled": True,
            "RemoteAccessAllowed": False,
            "AuthenticationEnabled": False,
            "Plugins": [],
            "SaveJobs": False,
            "ConcurrentJobs": 1,
            "StorageCompression": False,
        }
        if lua is not None:
            (self.folder / "filter.lua").write_text(lua)
            config["LuaScripts"] = [str(self.folder / "filter.lua")]
        config.update(extra or {})
        (self.folder / "orthanc.json").write_text(json.dumps(config, indent=1))
        self.start([ORTHANC, "--no-jobs", str(self.folder / "orthanc.json")], ready=lambda: self.get("/system"))

    @property
    def target(self):
        return "%s@127.0.0.1:%d" % (AE_TITLE, self.dicom_port)

    def get(self, path, raw=False):
        with urllib.request.urlopen("http://127.0.0.1:%d%s" % (self.http_port, path), timeout=10) as answer:
            body = answer.read()
        return body if raw else json.loads(body)

    def delete_everything(self):
        for patient in self.get("/patients"):
            request = urllib.request.Request("http://127.0.0.1:%d/patients/%s" % (self.http_port, patient),
                                             method="DELETE")
            urllib.request.urlopen(request, timeout=10).read()

    def instances(self):
        """SOP Instance UID -> (Orthanc id, simplified tags) of every stored instance."""
        stored = {}
        for instance in self.get("/instances"):
            tags = self.get("/instances/%s/simplified-tags" % instance)
            stored[tags["SOPInstanceUID"]] = (instance, tags)
        return stored


class StoreScp(LocalServer):
    """DCMTK's storescp with its `options`, storing into its folder."""

    def __init__(self, *options):
        super().__init__("storescp", "qv_storescp_")
        self.start(["storescp", *options, "-od", str(self.folder), str(self.dicom_port)], seconds=20)

    @property
    def target(self):
        return "STORESCP@127.0.0.1:%d" % self.dicom_port


class OrthancCase(unittest.TestCase):
    """A test class with one Orthanc for all its tests, with the settings `orthanc_settings()` gives (the
    keyword arguments of Orthanc), and nothing stored at the start of each test."""

    @classmethod
    def orthanc_settings(cls):
        return {}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.orthanc = Orthanc(**cls.orthanc_settings())
        cls.addClassCleanup(cls.orthanc.stop)

    @classmethod
    def class_folder(cls, prefix):
        """A temporary folder for the class's tests, removed after the last."""
        folder = tempfile.TemporaryDirectory(prefix=prefix)
        cls.addClassCleanup(folder.cleanup)
        return Path(folder.name)

    def setUp(self):
        super().setUp()
        self.orthanc.delete_everything()

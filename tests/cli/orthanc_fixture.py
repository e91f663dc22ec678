"""A real Orthanc PACS on loopback ports for the send tests: a configuration written per run (its own
storage, free DICOM and HTTP ports, the called AE title checked), started as a child process and stopped
by its process id; its REST API answers what arrived."""
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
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


class Orthanc:
    """Orthanc with `extra` settings merged into its configuration; `lua` is the text of a Lua script."""

    def __init__(self, extra=None, lua=None):
        self.folder = Path(tempfile.mkdtemp(prefix="qv_orthanc_"))
        self.dicom_port = free_port()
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
        self.log = open(self.folder / "orthanc.log", "wb")
        self.process = subprocess.Popen([ORTHANC, "--no-jobs", str(self.folder / "orthanc.json")],
                                        stdout=self.log, stderr=subprocess.STDOUT)
        try:
            self._wait_until_up()
        except BaseException:
            self.stop()
            raise

    @property
    def target(self):
        return "%s@127.0.0.1:%d" % (AE_TITLE, self.dicom_port)

    def _wait_until_up(self, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("Orthanc ended at start: " + (self.folder / "orthanc.log").read_text()[-2000:])
            try:
                self.get("/system")
                with socket.create_connection(("127.0.0.1", self.dicom_port), timeout=1):
                    return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("Orthanc did not start within %d s" % seconds)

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

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)

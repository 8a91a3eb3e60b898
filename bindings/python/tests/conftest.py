"""Stages the package beside a symbolic link to the built libkestrolan.so (so that the
package's own search and the library's search for the communication library are both what an
installed host would meet), and starts simulated scales with scalesim."""
import os
import shutil
import subprocess
import sys
import time

import pytest

BIN = os.environ.get("KESTROLAN_BIN", "")
HERE = os.path.dirname(os.path.abspath(__file__))


def _stage(root):
    package = os.path.join(root, "kestrolan")
    shutil.copytree(os.path.join(HERE, "..", "kestrolan"), package)
    os.symlink(os.path.join(BIN, "libkestrolan.so"), os.path.join(package, "libkestrolan.so"))
    sys.path.insert(0, root)


def pytest_configure(config):
    if not BIN or not os.path.exists(os.path.join(BIN, "libkestrolan.so")):
        raise pytest.UsageError("set KESTROLAN_BIN to the folder of libkestrolan.so and scalesim")
    root = os.path.join(os.environ.get("KESTROLAN_STAGE", "/tmp"), "python-stage-%d" % os.getpid())
    shutil.rmtree(root, ignore_errors=True)
    _stage(root)


class Farm:
    """Two (or more) simulated scales; journal() stops them and reads what each accepted."""

    def __init__(self, folder, addresses, options=()):
        self.folder = folder
        self.ready = os.path.join(folder, "ready")
        self.stop = os.path.join(folder, "stop")
        args = [os.path.join(BIN, "scalesim"), "--journal-dir", folder, "--ready-file",
                self.ready, "--stop-file", self.stop, "--exit-after", "60"]
        for a in addresses:
            args += ["--scale", a + ":0:0"] + list(options)
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL)
        self.endpoints = []
        limit = time.monotonic() + 10
        while not os.path.exists(self.ready):
            assert self.process.poll() is None, "scalesim ended early"
            assert time.monotonic() < limit, "scalesim not ready"
            time.sleep(0.02)
        for line in open(self.ready).read().splitlines():
            if line.startswith("scale "):
                _, endpoint, _, journal = line.split(" ", 3)
                address, rx, tx = endpoint.split(":")
                self.endpoints.append((address, int(rx), int(tx), journal))

    def scales(self, **extra):
        import kestrolan

        return [kestrolan.Scale(ip_address=a, master_address=i + 1, rx_port=rx, tx_port=tx,
                                group=10 * (i + 1), **extra)
                for i, (a, rx, tx, _) in enumerate(self.endpoints)]

    def close(self):
        if self.process.poll() is None:
            open(self.stop, "w").close()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def journal(self, scale):
        """The frames that scale accepted, as bytes, in order."""
        self.close()
        frames = []
        with open(self.endpoints[scale][3]) as f:
            for line in f:
                port, mode, length, data = line.split()
                frame = bytes.fromhex(data)
                assert len(frame) == int(length)
                frames.append(frame)
        return frames


@pytest.fixture
def farm(tmp_path):
    farms = []

    def start(addresses=("127.0.0.171", "127.0.0.172"), options=()):
        f = Farm(str(tmp_path), list(addresses), options)
        farms.append(f)
        return f

    yield start
    for f in farms:
        f.close()


EXTENDED_ITEMS = (
    "A|2002|1|3.25|ACEITUNAS|RELLENAS|1|1|0|0|0|0|01/12/2024|01/12/2025|0.35|LOTE|0|0|0|"
    "Rellenas de anchoa.\r\n"
    "M|2003|1|1.10|PAN|BARRA|1|1|0|0|0|0|01/12/2024|01/12/2025|0.25|LOTE|0|0|0|\r\n"
    "M|2004|1|2.40|LECHE|ENTERA|1|1|0|0|0|0|01/12/2024|01/12/2025|1.00|LOTE|0|0|0|\r\n")


def write_shop(folder, endpoints, items=EXTENDED_ITEMS, items_name="kestrolanItems2.txt"):
    """A shop folder: the scales INI for the farm's scales (scale n has address n and group
    10 n) and an items file. Returns (ini path, items path)."""
    os.makedirs(folder, exist_ok=True)
    ini = "[config]\r\nscales=%d\r\n" % len(endpoints)
    for n, (address, rx, tx, _) in enumerate(endpoints, 1):
        ini += ("[scale%02d]\r\nMasterAddress=%d\r\nIpAddress=%s\r\nRxPort=%d\r\nTxPort=%d\r\n"
                "Group=%d\r\n" % (n, n, address, rx, tx, 10 * n))
    ini_path = os.path.join(folder, "kestrolanScales.ini")
    items_path = os.path.join(folder, items_name)
    with open(ini_path, "w", newline="") as f:
        f.write(ini)
    with open(items_path, "wb") as f:
        f.write(items.encode("cp1252"))
    return ini_path, items_path

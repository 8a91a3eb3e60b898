"""Where the package finds the library and the communication library, and what it says when it
finds none: each case in a fresh interpreter with a package folder of its own."""
import os
import shutil
import subprocess
import sys

from conftest import BIN, HERE


def package(root, library=False, stand_in=False):
    """A copy of the package in root; library: with a copy (not a link) of libkestrolan.so, so
    that no libwirex.so is beside it; stand_in: with the stand-in in its folder."""
    folder = os.path.join(str(root), "kestrolan")
    shutil.copytree(os.path.join(HERE, "..", "kestrolan"), folder)
    if library:
        shutil.copy(os.path.join(BIN, "libkestrolan.so"), folder)
    if stand_in:
        stand_in_folder = os.path.join(folder, "stand-in-communication-library")
        os.mkdir(stand_in_folder)
        shutil.copy(os.path.join(BIN, "libwirex.so"), stand_in_folder)
    return folder


def run(root, code, **environment):
    env = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH",
                                                            "KESTROLAN_LIBRARY")}
    env.update(environment, PYTHONPATH=str(root))
    return subprocess.run([sys.executable, "-c", "import kestrolan\n" + code], env=env,
                          cwd=str(root), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=60, universal_newlines=True)


def test_a_missing_library_names_the_file_and_every_place_tried(tmp_path):
    folder = package(tmp_path)
    missing = str(tmp_path / "nowhere" / "libkestrolan.so")
    run_ = run(tmp_path, "kestrolan.load()", KESTROLAN_LIBRARY=missing)
    assert run_.returncode != 0
    assert "LibraryNotFound: libkestrolan.so could not be loaded" in run_.stdout
    for place in (os.path.join(folder, "libkestrolan.so"), missing + " (from KESTROLAN_LIBRARY)",
                  "the system's search for libkestrolan.so"):
        assert place in run_.stdout


def test_the_variable_names_the_library_when_the_package_holds_none(tmp_path):
    package(tmp_path)
    library = os.path.join(BIN, "libkestrolan.so")
    done = run(tmp_path, "kestrolan.load(); print(kestrolan.library_path())",
               KESTROLAN_LIBRARY=library)
    assert (done.returncode, done.stdout.splitlines()[-1]) == (0, library)


SEND = """
try:
    result = kestrolan.registers_send([kestrolan.Scale("127.0.0.1", rx_port=1)], ["L1A"])
    print("sent:", result.failed)
except kestrolan.CommunicationLibraryNotFound as error:
    print("missing:", error)
"""


def test_no_communication_library_raises_and_the_stand_in_is_used_only_when_asked(tmp_path):
    folder = package(tmp_path, library=True, stand_in=True)
    missing = run(tmp_path, SEND)
    assert missing.returncode == 0
    assert "missing: libwirex.so could not be loaded, nothing was sent" in missing.stdout
    assert "\n  %s\n" % folder in missing.stdout
    # With the stand-in the send runs (and fails to connect to port 1).
    used = run(tmp_path, "kestrolan.use_stand_in()\n" + SEND)
    assert used.stdout.splitlines()[-1] == "sent: ['127.0.0.1']"


def test_the_wheel_is_versioned_as_the_library():
    import re

    import kestrolan

    text = open(os.path.join(HERE, "..", "pyproject.toml"), encoding="utf-8").read()
    assert re.search(r'^version = "([^"]+)"', text, re.M).group(1) == kestrolan.version()

"""Builds the wheel of the Python package with the native library inside it.

    python3 build_wheel.py OUTDIR LIBDIR

LIBDIR is a build's folder of libkestrolan.so (or Kestrolan.dll) and the stand-in
communication library libwirex.so (Wirex.dll). The wheel holds the package, the library beside
it (where the package looks first) and the stand-in in
kestrolan/stand-in-communication-library/, which is used only when a host asks for it; its
metadata (summary, license, classifiers, the description from README.md) come from
pyproject.toml. Only the standard library is used, and the same inputs give the same bytes.
Prints the wheel's path.
"""
import base64
import hashlib
import os
import re
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.join(HERE, "kestrolan")
STAND_IN_NOTE = b"""This folder holds the stand-in communication library, for trying the package
against simulated scales (kestrolan.use_stand_in()). It speaks to simulated scales only. Real
scales need the real communication library beside the Kestrolan library or on the system's
search path.
"""
# Every member gets this time, so that a build is the same bytes each time.
STAMP = (2020, 1, 1, 0, 0, 0)


def project():
    """The [project] fields of pyproject.toml that the wheel's metadata needs: name, version,
    description, requires-python, the license's text, the classifiers and the readme's text."""
    text = open(os.path.join(HERE, "pyproject.toml"), encoding="utf-8").read()
    section = text.split("[project]", 1)[1].split("\n[", 1)[0]

    def value(pattern, key):
        match = re.search(r"^%s\s*=\s*%s" % (key, pattern), section, re.M | re.S)
        if not match:
            sys.exit("build_wheel: pyproject.toml has no project.%s" % key)
        return match.group(1)

    fields = {key: value(r'"([^"]*)"', key)
              for key in ("name", "version", "description", "requires-python", "readme")}
    fields["license"] = value(r'\{\s*text\s*=\s*"([^"]*)"\s*\}', "license")
    fields["classifiers"] = re.findall(r'"([^"]*)"', value(r"\[(.*?)\]", "classifiers"))
    fields["readme"] = open(os.path.join(HERE, fields["readme"]), encoding="utf-8").read()
    return fields


def metadata(fields):
    """METADATA (version 2.1): the headers, then the readme as the description."""
    headers = [("Metadata-Version", "2.1"), ("Name", fields["name"]),
               ("Version", fields["version"]), ("Summary", fields["description"]),
               ("License", fields["license"]), ("Requires-Python", fields["requires-python"])]
    headers += [("Classifier", c) for c in fields["classifiers"]]
    headers.append(("Description-Content-Type", "text/markdown; charset=UTF-8"))
    return ("".join("%s: %s\n" % h for h in headers) + "\n" + fields["readme"]).encode("utf-8")


def native(libdir):
    """(tag of the platform, [(member, file)]) for the libraries of libdir."""
    for library, stand_in, tag in (("libkestrolan.so", "libwirex.so", "linux_x86_64"),
                                   ("Kestrolan.dll", "Wirex.dll", "win_amd64")):
        if os.path.exists(os.path.join(libdir, library)):
            files = [("kestrolan/" + library, os.path.join(libdir, library))]
            if not os.path.exists(os.path.join(libdir, stand_in)):
                sys.exit("build_wheel: %s has %s but not the stand-in %s"
                         % (libdir, library, stand_in))
            files.append(("kestrolan/stand-in-communication-library/" + stand_in,
                          os.path.join(libdir, stand_in)))
            return tag, files
    sys.exit("build_wheel: %s holds neither libkestrolan.so nor Kestrolan.dll" % libdir)


def record_line(member, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (member, digest, len(data))


def build(outdir, libdir):
    fields = project()
    name, version = fields["name"], fields["version"]
    tag, libraries = native(libdir)
    members = []
    for entry in sorted(os.listdir(PACKAGE)):
        if entry.endswith(".py") or entry == "py.typed":
            members.append(("kestrolan/" + entry,
                            open(os.path.join(PACKAGE, entry), "rb").read()))
    for member, path in libraries:
        # The real file of a symbolic link, with its bytes.
        members.append((member, open(os.path.realpath(path), "rb").read()))
    members.append(("kestrolan/stand-in-communication-library/README.txt", STAND_IN_NOTE))

    info = "%s-%s.dist-info" % (name, version)
    members.append((info + "/METADATA", metadata(fields)))
    members.append((info + "/WHEEL", (
        "Wheel-Version: 1.0\nGenerator: kestrolan build_wheel.py\nRoot-Is-Purelib: false\n"
        "Tag: py3-none-%s\n" % tag).encode()))
    members.append((info + "/top_level.txt", b"kestrolan\n"))
    record = "".join(record_line(m, d) + "\n" for m, d in members) + info + "/RECORD,,\n"
    members.append((info + "/RECORD", record.encode()))

    os.makedirs(outdir, exist_ok=True)
    wheel = os.path.join(outdir, "%s-%s-py3-none-%s.whl" % (name, version, tag))
    with zipfile.ZipFile(wheel + ".part", "w", zipfile.ZIP_DEFLATED) as archive:
        for member, data in members:
            entry = zipfile.ZipInfo(member, STAMP)
            executable = member.endswith((".so", ".dll"))
            entry.external_attr = (0o755 if executable else 0o644) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, data)
    os.replace(wheel + ".part", wheel)
    return wheel


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: build_wheel.py OUTDIR LIBDIR")
    print(build(sys.argv[1], sys.argv[2]))

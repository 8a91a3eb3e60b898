"""Runs one host program of a binding against two simulated scales and checks what it printed
and what each scale journaled.

    host_check.py BIN WORKDIR -- HOST COMMAND...

The host is started in WORKDIR (which holds kestrolanScales.ini and kestrolanItems2.txt for the
two scales) with the arguments ADDRESS1 RXPORT1 TXPORT1 ADDRESS2 RXPORT2 TXPORT2 appended. It
must, in this order: print "version=" and the library's version; set an event callback that
counts events by kind, send the registers "X4..LONG TEXT" and "L1LINE", remove the callback,
write the library's last report to WORKDIR/report.json and print "events=" and the counts of
kinds 1 to 9 joined by ","; print "records=" and, per scale of that report's fixed records
(KestrolanReportScaleCount, KestrolanReportScale), "address/outcomeText/accepted/total/rxPort"
joined by ";"; send one extended item
(kind M, code 2001, description "JAMÓN", the long text LONG_TEXT below) with ItemsSend2; send
IMAGE with MultiImageSendBytes; run DataSend3 with WORKDIR and a separator as its prefix; and
print each send's result on a line of its own: "registers=...", "items2=...", "image=...",
"datasend3=...". Scale n has MasterAddress n and Group 10 * n.
"""
import json
import os
import re
import subprocess
import sys
import time

LONG_TEXT = "Curado 18 meses, ñ incluida. " * 10
IMAGE = bytes(range(256)) + bytes(range(4))  # 260 bytes: two complete blocks
ITEMS2 = ("A|2002|1|3.25|ACEITUNAS|RELLENAS|1|1|0|0|0|0|01/12/2024|01/12/2025|0.35|LOTE|0|0|0|"
          "Rellenas de anchoa.\n")


def fail(message):
    print("host_check: " + message)
    sys.exit(1)


def start_scales(bin_dir, work):
    ready = os.path.join(work, "ready")
    stop = os.path.join(work, "stop")
    farm = subprocess.Popen([os.path.join(bin_dir, "scalesim"), "--journal-dir", work,
                             "--ready-file", ready, "--stop-file", stop, "--exit-after", "60",
                             "--scale", "127.0.0.181:0:0", "--scale", "127.0.0.182:0:0"],
                            stdout=subprocess.DEVNULL)
    limit = time.monotonic() + 10
    while not os.path.exists(ready):
        if farm.poll() is not None or time.monotonic() > limit:
            fail("scalesim did not start")
        time.sleep(0.02)
    endpoints = []
    for line in open(ready).read().splitlines():
        if line.startswith("scale "):
            _, endpoint, _, journal = line.split(" ", 3)
            address, rx, tx = endpoint.split(":")
            endpoints.append((address, rx, tx, journal))
    return farm, stop, endpoints


def journal(path):
    frames = []
    for line in open(path):
        _, _, length, data = line.split()
        frames.append(bytes.fromhex(data))
    return frames


def expected_frames(master, group):
    a, g = b"%02d" % master, b"%02d" % group
    image = bytearray(IMAGE)
    image[0:2] = image[130:132] = a
    return a, g, bytes(image)


def check_scale(frames, master, group):
    a, g, image = expected_frames(master, group)
    if len(frames) != 2 + 4 + 1 + 2:
        fail("scale %d journaled %d frames, not 9" % (master, len(frames)))
    registers, item, image_frame, configured = frames[:2], frames[2:6], frames[6], frames[7:]
    if registers[0] != (a + b"X4" + g + b"LONG TEXT").ljust(130, b"0"):
        fail("scale %d: X4 register %r" % (master, registers[0]))
    if registers[1] != (a + b"L1LINE").ljust(130, b"0"):
        fail("scale %d: L1 register %r" % (master, registers[1]))
    if item[0][:5] != a + b"AGM" or b"JAM\xd3N" not in item[0]:
        fail("scale %d: item register %r (the description must arrive in Windows-1252)"
             % (master, item[0]))
    text = b"".join(fr[14:] for fr in item[1:]).split(b"\x1b")[0]
    if any(fr[:4] != a + b"X4" for fr in item[1:]) or text != LONG_TEXT.encode("cp1252"):
        fail("scale %d: long text %r" % (master, text))
    if image_frame != image:
        fail("scale %d: image %r" % (master, image_frame))
    if [fr[:6] for fr in configured] != [a + b"AGA0", a + b"X4" + b"05"]:
        fail("scale %d: configured send %r" % (master, configured))


def check_events(text):
    """Counts of kinds 1 to 9 for one registers send of two registers to two scales: one job
    start and end, each scale connecting, connected, progress and finished once at least."""
    counts = [int(n) for n in text.split(",")] if text else []
    if len(counts) != 9:
        fail("events=%r: not nine counts" % text)
    started, connecting, connected, progress, _, _, _, finished, job_finished = counts
    if (started, connecting, connected, finished, job_finished) != (1, 2, 2, 2, 1) \
            or progress < 2:
        fail("events=%s: want 1 job start and end, and per scale connecting, connected, "
             "finished and progress" % text)


def check_report(path, endpoints):
    """The report of the registers send: RegistersSend, not cancelled, both scales ok with
    the two registers they journaled."""
    try:
        report = json.load(open(path, encoding="utf-8"))
    except (OSError, ValueError) as error:
        fail("report.json: %s" % error)
    if report.get("entry_point") != "RegistersSend" or report.get("cancelled") is not False:
        fail("report: job %r" % {k: report.get(k) for k in ("entry_point", "cancelled")})
    got = [(s.get("address"), s.get("outcome"), s.get("total"), s.get("accepted"))
           for s in report.get("scales", [])]
    want = [(address, "ok", 2, 2) for (address, _, _, _) in endpoints]
    if got != want:
        fail("report: scales %r, not %r" % (got, want))


def check_records(text, path):
    """The fixed records of the registers send say of each scale what its report says."""
    report = json.load(open(path, encoding="utf-8"))
    want = ";".join("%s/%s/%d/%d/%d" % (s["address"], s["outcome"], s["accepted"], s["total"],
                                        s["rx_port"]) for s in report["scales"])
    if text != want:
        fail("records=%r, not %r as the report says" % (text, want))


def main():
    bin_dir, work = sys.argv[1], sys.argv[2]
    host = sys.argv[sys.argv.index("--") + 1:]
    os.makedirs(work, exist_ok=True)
    for name in os.listdir(work):
        os.remove(os.path.join(work, name))
    farm, stop, endpoints = start_scales(bin_dir, work)
    try:
        ini = "[config]\nscales=2\n"
        for n, (address, rx, tx, _) in enumerate(endpoints, 1):
            ini += "[scale%02d]\nMasterAddress=%d\nIpAddress=%s\nRxPort=%s\nTxPort=%s\nGroup=5\n" % (
                n, n, address, rx, tx)
        open(os.path.join(work, "kestrolanScales.ini"), "w").write(ini)
        open(os.path.join(work, "kestrolanItems2.txt"), "wb").write(ITEMS2.encode("cp1252"))
        args = host + [x for (address, rx, tx, _) in endpoints for x in (address, rx, tx)]
        run = subprocess.run(args, cwd=work, stdout=subprocess.PIPE, timeout=60)
        output = run.stdout.decode("utf-8", "replace")
        print(output, end="")
        if run.returncode != 0:
            fail("the host ended with %d" % run.returncode)
    finally:
        open(stop, "w").close()
        farm.wait(10)
    lines = dict(l.split("=", 1) for l in output.splitlines() if "=" in l)
    want = {"registers": "OK", "items2": "OK", "image": "{0}{OK}{260#260#}", "datasend3": "OK"}
    for key, value in want.items():
        if lines.get(key) != value:
            fail("%s gave %r, not %r" % (key, lines.get(key), value))
    if not re.fullmatch(r"\d+\.\d+\.\d+\.\d+", lines.get("version", "")):
        fail("version %r is not major.minor.patch.build" % lines.get("version"))
    check_events(lines.get("events", ""))
    check_report(os.path.join(work, "report.json"), endpoints)
    check_records(lines.get("records"), os.path.join(work, "report.json"))
    for n, (_, _, _, path) in enumerate(endpoints, 1):
        check_scale(journal(path), n, 10 * n)
    print("host_check: both scales journaled what the host sent")


if __name__ == "__main__":
    main()

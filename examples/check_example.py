"""Runs one of the example programs the way a shop would, against two simulated scales, and
checks what it printed, its exit codes and what each scale journaled.

    check_example.py SCALESIM WORKDIR [--no-cancel] -- COMMAND...

COMMAND is started with INI ITEMS appended, from a folder that holds neither file. In order:
a first sync sends all three items to both scales; with one price changed, a second sync sends
only that item; an items file with an error is refused and sends nothing; and (unless
--no-cancel) Ctrl-C at a terminal during a long sync cancels it, the report saying so per scale,
then a service stop (SIGTERM, no terminal) cancels the next sync the same way, and a last sync
sends each scale only what neither cancelled sync had it accept.
"""
import os
import pty
import re
import select
import signal
import subprocess
import sys
import time

# A scale's line, as the JSON report gives it (sent and unchanged items of a sync), or as its
# fixed record gives it (the C example: accepted of total registers, retries, reconnections).
SCALE_LINE = re.compile(r"^scale (\d\d) (\S+) (\w+), (\d+) of (\d+) accepted, "
                        r"(?:sent (-?\d+), unchanged (-?\d+)|(\d+) retries, (\d+) reconnections)$",
                        re.M)
ITEMS = ["1001,1,2.35,PAN DE MOLDE,1,1,25/12/2024,0,0,0,",
         "1002,1,1.09,LECHE ENTERA,1,1,31/12/2024,0,0,0,",
         "1003,2,12.90,QUESO CURADO,2,1,15.01.25,1,0,0,"]


def fail(message, output=""):
    print(output)
    print("check_example: " + message)
    sys.exit(1)


def start_scales(scalesim, work):
    ready, stop = os.path.join(work, "ready"), os.path.join(work, "stop")
    farm = subprocess.Popen([scalesim, "--journal-dir", work, "--ready-file", ready,
                             "--stop-file", stop, "--exit-after", "240",
                             "--scale", "127.0.0.171:0:0", "--scale", "127.0.0.172:0:0"],
                            stdout=subprocess.DEVNULL)
    limit = time.monotonic() + 10
    while not os.path.exists(ready):
        if farm.poll() is not None or time.monotonic() > limit:
            fail("scalesim did not start")
        time.sleep(0.02)
    scales = []
    for line in open(ready).read().splitlines():
        if line.startswith("scale "):
            _, endpoint, _, journal = line.split(" ", 3)
            scales.append((endpoint.split(":"), journal))
    return farm, stop, scales


def frames(journal):
    return [bytes.fromhex(line.split()[3]) for line in open(journal)]


def run(command, ini, items, cwd, expect):
    done = subprocess.run(command + [ini, items], cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=120)
    output = done.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    if done.returncode != expect:
        fail("%s exited with %d, not %d" % (" ".join(command), done.returncode, expect), output)
    return output


def scale_lines(output, want_sent, want_unchanged):
    """Each scale ok with the items it was sent (and those left unchanged); from a record's line,
    every item is one register: all of them accepted, none retried."""
    got, want = [], []
    for m in SCALE_LINE.finditer(output):
        if m.group(6) is not None:
            got.append((m.group(3), int(m.group(6)), int(m.group(7))))
            want.append(("ok", want_sent, want_unchanged))
        else:
            got.append((m.group(3), int(m.group(4)), int(m.group(5)), int(m.group(8))))
            want.append(("ok", want_sent, want_sent, 0))
    if len(got) != 2:
        want = [("ok", want_sent, want_unchanged)] * 2
    if got != want:
        fail("report lines %r, not %r" % (got, want), output)


def read_terminal(master, until, limit):
    """What the program wrote to its terminal, until `until` is in it, or its end (b"" for
    until), or the time limit."""
    output = b""
    while time.monotonic() < limit and (not until or until not in output):
        ready, _, _ = select.select([master], [], [], 0.2)
        if not ready:
            continue
        try:
            data = os.read(master, 4096)
        except OSError:  # the program ended and closed the terminal
            break
        if not data:
            break
        output += data
    return output


def cancel_case(command, ini, items, cwd):
    """Ctrl-C after the first progress line, at a terminal as a user presses it (some runtimes
    take the console's Ctrl-C only there): the sync ends cancelled, exit code 1."""
    with open(items, "w") as f:
        for n in range(5000, 5600):
            f.write("%d,1,1.00,ITEM %d,1,1,01/01/2025,0,0,0,\n" % (n, n))
    master, slave = pty.openpty()
    process = subprocess.Popen(command + [ini, items], cwd=cwd, stdin=slave, stdout=slave,
                               stderr=slave, start_new_session=True)
    os.close(slave)
    try:
        output = read_terminal(master, b"progress", time.monotonic() + 60)
        if b"progress" not in output:
            process.kill()
            fail("no progress line before the interrupt", output.decode("utf-8", "replace"))
        process.send_signal(signal.SIGINT)
        output += read_terminal(master, b"", time.monotonic() + 60)
        code = process.wait(60)
    finally:
        os.close(master)
    # Terminal control sequences and carriage returns out, for the lines to read as printed.
    output = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b[=>]|\r", "",
                    output.decode("utf-8", "replace"))
    outcomes = [m.group(3) for m in SCALE_LINE.finditer(output)]
    if code != 1 or "job cancelled" not in output or "cancelled" not in outcomes:
        fail("interrupted sync: exit %d, outcomes %r" % (code, outcomes), output)


def stop_case(command, ini, items, cwd, scales):
    """SIGTERM after the first progress line, as a service manager stops a program that runs
    without a terminal: the sync ends cancelled (exit 1) and what each scale accepted is
    recorded, so that the next sync sends it the rest and nothing twice."""
    process = subprocess.Popen(command + [ini, items], cwd=cwd, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = read_terminal(process.stdout.fileno(), b"progress", time.monotonic() + 60)
    if b"progress" not in output:
        process.kill()
        fail("no progress line before the service stop", output.decode("utf-8", "replace"))
    process.send_signal(signal.SIGTERM)
    output += read_terminal(process.stdout.fileno(), b"", time.monotonic() + 60)
    code = process.wait(60)
    process.stdout.close()
    output = output.decode("utf-8", "replace").replace("\r\n", "\n")
    outcomes = [m.group(3) for m in SCALE_LINE.finditer(output)]
    if code != 1 or "job cancelled" not in output or "cancelled" not in outcomes:
        fail("stopped sync: exit %d, outcomes %r" % (code, outcomes), output)
    output = run(command, ini, items, cwd, 0)
    total = sum(1 for line in open(items) if line.strip())
    for n, (_, journal) in enumerate(scales, 1):
        if len(frames(journal)) != 4 + total:
            fail("after the cancelled syncs scale %d journaled %d registers, not %d: a register "
                 "was sent twice or never" % (n, len(frames(journal)), 4 + total), output)


def main():
    scalesim, work = sys.argv[1], sys.argv[2]
    cancel = "--no-cancel" not in sys.argv[3:sys.argv.index("--")]
    command = sys.argv[sys.argv.index("--") + 1:]
    os.makedirs(work, exist_ok=True)
    # The shop's folder is named beyond ASCII: each example must pass its paths as the system
    # names files.
    files, elsewhere = os.path.join(work, "Peña-€"), os.path.join(work, "elsewhere")
    for folder in (files, elsewhere):
        os.makedirs(folder, exist_ok=True)
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                os.remove(path)
    farm, stop, scales = start_scales(scalesim, files)
    try:
        ini, items = os.path.join(files, "scales.ini"), os.path.join(files, "items.txt")
        text = "[config]\nscales=2\n"
        for n, ((address, rx, tx), _) in enumerate(scales, 1):
            text += "[scale%02d]\nMasterAddress=%d\nIpAddress=%s\nRxPort=%s\nTxPort=%s\n" \
                    "Group=5\n" % (n, n, address, rx, tx)
        open(ini, "w").write(text)
        open(items, "w").write("\n".join(ITEMS) + "\n")

        output = run(command, ini, items, elsewhere, 0)
        if "check: 0 errors" not in output or "result: OK" not in output:
            fail("first sync: no clean check or no OK", output)
        scale_lines(output, 3, 0)
        if any(len(frames(j)) != 3 for _, j in scales):
            fail("first sync: each scale should hold 3 item registers")

        open(items, "w").write("\n".join([ITEMS[0], ITEMS[1].replace("1.09", "1.15"), ITEMS[2]])
                               + "\n")
        output = run(command, ini, items, elsewhere, 0)
        scale_lines(output, 1, 2)
        for n, (_, journal) in enumerate(scales, 1):
            got = frames(journal)
            if len(got) != 4 or not got[3].startswith(b"%02dAGM001002" % n) \
                    or b"0000115" not in got[3]:
                fail("second sync: scale %d should have received only item 1002 at 1.15: %r"
                     % (n, got[3:]))

        open(items, "w").write("1234567,1,1.00,TOO LONG A CODE,1,1,01/01/2025,0,0,0,\n")
        output = run(command, ini, items, elsewhere, 2)
        if "not sent" not in output or not re.search(r"error, line 1: ", output):
            fail("an items file with an error: no refusal naming its line", output)
        if any(len(frames(j)) != 4 for _, j in scales):
            fail("a refused file still reached a scale")

        if cancel:
            cancel_case(command, ini, items, elsewhere)
            stop_case(command, ini, items, elsewhere, scales)
    finally:
        open(stop, "w").close()
        farm.wait(10)
    print("check_example: %s checked, synced, synced one change, refused errors%s"
          % (os.path.basename(command[-1]),
             ", cancelled by Ctrl-C and by a service stop" if cancel else ""))


if __name__ == "__main__":
    main()

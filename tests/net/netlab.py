"""A shop's network in network namespaces: the host, a switch, and scales behind links that
delay, jitter, lose and drop.

One Lab is one network of its own, made from nothing and removed whole:

    host namespace  <name>-h   10.77.0.1/16 on h0, where kestrolan runs
    switch          <name>-r   bridge brh; per scale either its veth s<i> on brh, or
                               s<i> on a bridge b<i> with tap a<i> (a vde hub), and tap t<i>
                               on brh fed by a wirefilter that delays both directions
    scale i         <name>-<i> 10.77.<1 + i // 250>.<1 + i % 250>/16 on e0, one scalesim

Loss, partitions and unanswered connection attempts are nftables rules of the switch's
bridges, keyed by the scale's port s<i>, so they act on the wire between host and scale:
each TCP end sees a lost segment, not a local error.

Every namespace's name carries the process id and a count, so two labs (of one run, or of a
test run and a bench) never meet; the names inside a namespace are its own. Every
process the lab starts is remembered by its id and ended by it; every namespace is deleted by
its name; close() does both and is safe to call twice, from a signal handler's unwinding too.
Every wait is bounded.
"""

import os
import random
import shutil
import signal
import subprocess
import threading
import time

HOST_ADDRESS = "10.77.0.1"
HOST_MAC = "02:77:00:00:00:01"
RX_PORT = 3000
TX_PORT = 3001

_labs = []
_made = 0
_labs_lock = threading.Lock()


class LabError(Exception):
    pass


def scale_address(i):
    return "10.77.%d.%d" % (1 + i // 250, 1 + i % 250)


def scale_mac(i):
    return "02:77:01:%02x:%02x:%02x" % ((i >> 16) & 255, (i >> 8) & 255, i & 255)


def _run(args, timeout=30, check=True, input_text=None):
    r = subprocess.run(args, input=input_text, capture_output=True, text=True, timeout=timeout)
    if check and r.returncode != 0:
        raise LabError("%s: exit %d: %s" % (" ".join(args[:6]), r.returncode,
                                            (r.stderr or r.stdout).strip()[:400]))
    return r


def can_make_namespaces():
    """(True, "") when this process can make a network namespace, else (False, why)."""
    if os.geteuid() != 0:
        return False, "the network tests must run as root (they make network namespaces)"
    for tool in ("ip", "nft", "vde_switch", "wirefilter"):
        if not shutil.which(tool):
            return False, "%s is missing (Debian's iproute2, nftables, vde2)" % tool
    name = "knprobe%06x" % random.getrandbits(24)
    r = _run(["ip", "netns", "add", name], check=False)
    if r.returncode != 0:
        return False, "cannot make a network namespace: " + r.stderr.strip()
    _run(["ip", "netns", "del", name], check=False)
    return True, ""


def remove_stale():
    """Removes what a lab of a process no longer running left behind (one killed with SIGKILL
    could not): the processes still inside its namespaces, then the namespaces. Returns how
    many namespaces."""
    r = _run(["ip", "netns", "list"], check=False)
    removed = 0
    for line in r.stdout.splitlines():
        name = line.split()[0] if line.split() else ""
        pid = name[2:].split(".")[0] if name.startswith("kn") else ""
        if not pid.isdigit() or _alive(int(pid)):
            continue
        inside = _run(["ip", "netns", "pids", name], check=False).stdout.split()
        for p in inside:
            try:
                os.kill(int(p), signal.SIGKILL)
            except (OSError, ValueError):
                pass
        _run(["ip", "netns", "del", name], check=False)
        removed += 1
    return removed


def _alive(pid):
    """A process that exists and is not a zombie."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def close_all():
    """Removes every lab of this process (for signal handlers and exits)."""
    with _labs_lock:
        labs = list(_labs)
    for lab in labs:
        lab.close()


class Link:
    """What a scale's link does: a one-way delay and its jitter in milliseconds (none: a plain
    bridge port), and the percent of frames lost in each direction."""

    def __init__(self, delay_ms=None, jitter_ms=0.0, loss_percent=0.0):
        self.delay_ms = delay_ms
        self.jitter_ms = jitter_ms
        self.loss_percent = loss_percent

    @staticmethod
    def round_trip(rtt_ms, jitter_fraction=0.10, loss_percent=0.0):
        half = rtt_ms / 2.0
        return Link(half, half * jitter_fraction, loss_percent)


class Scale:
    def __init__(self, lab, index, link):
        self.lab = lab
        self.index = index
        self.link = link
        self.address = scale_address(index)
        self.namespace = "%s-%d" % (lab.name, index)
        self.port = "s%d" % index
        self.lives = []  # journal folders, one per start of scalesim
        self.process = None

    # --- scalesim ---------------------------------------------------------------------------
    def start(self, faults=()):
        """Starts (or starts again) this scale's scalesim with a fresh journal folder."""
        if self.process and self.process.poll() is None:
            raise LabError("scale %d runs already" % self.index)
        folder = os.path.join(self.lab.folder, "scale%d" % self.index, "life%d" % len(self.lives))
        os.makedirs(folder)
        ready = os.path.join(folder, "ready")
        # --exit-after bounds a scale that outlives its harness (one killed with SIGKILL).
        args = ["ip", "netns", "exec", self.namespace, self.lab.scalesim, "--journal-dir", folder,
                "--ready-file", ready, "--stop-file", os.path.join(folder, "stop"),
                "--exit-after", "1800", "--scale",
                "%s:%d:%d" % (self.address, RX_PORT, TX_PORT)] + list(faults)
        log = open(os.path.join(folder, "scalesim.log"), "wb")
        self.process = self.lab.spawn(args, stdout=log)
        log.close()
        self.lives.append(folder)
        deadline = time.monotonic() + 15
        while not os.path.exists(ready):
            if self.process.poll() is not None:
                raise LabError("scalesim of scale %d ended: %s" % (self.index, self._log(folder)))
            if time.monotonic() > deadline:
                raise LabError("scalesim of scale %d not ready in 15 s" % self.index)
            time.sleep(0.02)

    def _log(self, folder):
        try:
            with open(os.path.join(folder, "scalesim.log"), errors="replace") as f:
                return f.read()[-400:]
        except OSError:
            return ""

    def ask_to_stop(self):
        if self.process and self.process.poll() is None:
            open(os.path.join(self.lives[-1], "stop"), "w").close()

    def stop(self):
        """Stops scalesim in order (its journal closed) within 10 s, else kills it."""
        if not self.process or self.process.poll() is not None:
            return
        self.ask_to_stop()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=10)

    def crash(self):
        """Kills scalesim at once, as a scale loses its power: the kernel closes its links."""
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait(timeout=10)

    def journals(self):
        out = []
        for folder in self.lives:
            out += sorted(os.path.join(folder, n) for n in os.listdir(folder)
                          if n.endswith(".journal"))
        return out

    def journaled(self):
        """Lines journaled so far in this scale's latest life."""
        total = 0
        for path in self.journals()[-1:]:
            with open(path, "rb") as f:
                total += f.read().count(b"\n")
        return total

    # --- the wire ---------------------------------------------------------------------------
    def cut(self):
        """Every frame to or from the scale is dropped (powered off, cable out)."""
        self.lab.nft_element("add", "cut", self.port)

    def heal(self):
        self.lab.nft_element("delete", "cut", self.port)

    def drop_connects(self):
        """Connection attempts to the scale go unanswered; links already made go on."""
        self.lab.nft_element("add", "nosyn", self.port)

    def answer_connects(self):
        self.lab.nft_element("delete", "nosyn", self.port)

    def retransmissions(self):
        return self.lab.retransmissions(self.namespace)


class HostCommand:
    """One run of the kestrolan host; wait() returns (exit code, stdout, stderr, seconds), the
    exit code None when it was still running after the time allowed and so was killed."""

    def __init__(self, lab, args, cwd, number):
        self.path = os.path.join(cwd, "host%d" % number)
        self.out = open(self.path + ".out", "wb")
        self.err = open(self.path + ".err", "wb")
        self.begun = time.monotonic()
        self.ended = None
        self.process = subprocess.Popen(["ip", "netns", "exec", lab.host, lab.kestrolan] + args,
                                        stdin=subprocess.DEVNULL, stdout=self.out,
                                        stderr=self.err, cwd=cwd, start_new_session=True)
        # Its end is taken when it ends, whenever the caller gets round to wait().
        self.reaper = threading.Thread(target=self._reap, daemon=True)
        self.reaper.start()

    def _reap(self):
        self.process.wait()
        self.ended = time.monotonic()

    def running(self):
        return self.ended is None

    def wait(self, timeout):
        self.reaper.join(max(0.0, timeout - (time.monotonic() - self.begun)))
        code = self.process.returncode
        if self.reaper.is_alive():
            self.process.kill()
            self.reaper.join(10)
            code = None
        seconds = (self.ended or time.monotonic()) - self.begun
        self.out.close()
        self.err.close()
        with open(self.path + ".out", errors="replace") as f:
            stdout = f.read()
        with open(self.path + ".err", errors="replace") as f:
            stderr = f.read()
        return code, stdout, stderr, seconds


class Lab:
    def __init__(self, bin_dir, folder, links):
        """links: one Link per scale."""
        self.bin_dir = os.path.abspath(bin_dir)
        self.scalesim = os.path.join(self.bin_dir, "scalesim")
        self.kestrolan = os.path.join(self.bin_dir, "kestrolan")
        with _labs_lock:
            global _made
            _made += 1
            self.name = "kn%d.%d" % (os.getpid(), _made)
        self.folder = os.path.abspath(folder)
        self.host = self.name + "-h"
        self.switch = self.name + "-r"
        self.namespaces = []
        self.processes = []
        self.closed = False
        self.lock = threading.Lock()
        os.makedirs(self.folder, exist_ok=True)
        self.scales = [Scale(self, i, link) for i, link in enumerate(links)]
        with _labs_lock:
            _labs.append(self)
        try:
            self._build()
        except BaseException:
            self.close()
            raise

    # --- making it --------------------------------------------------------------------------
    def _netns(self, name):
        _run(["ip", "netns", "add", name])
        self.namespaces.append(name)

    def _batch(self, namespace, lines, tool="ip"):
        if lines:
            _run([tool, "-n", namespace, "-b", "-"], input_text="\n".join(lines) + "\n",
                 timeout=120)

    def _build(self):
        for ns in [self.host, self.switch] + [s.namespace for s in self.scales]:
            self._netns(ns)
        r, fdb = ["link set lo up", "link add brh type bridge", "link set brh up"], []
        r.append("link add h1 type veth peer name h0 netns %s address %s" % (self.host, HOST_MAC))
        r += ["link set h1 master brh", "link set h1 up"]
        for s in self.scales:
            r.append("link add %s type veth peer name e0 netns %s address %s" %
                     (s.port, s.namespace, scale_mac(s.index)))
            if s.link.delay_ms is None:
                r += ["link set %s master brh" % s.port, "link set %s up" % s.port]
                fdb.append("fdb add %s dev %s master static" % (scale_mac(s.index), s.port))
                continue
            i = s.index
            r += ["link add b%d type bridge" % i, "tuntap add dev a%d mode tap" % i,
                  "tuntap add dev t%d mode tap" % i, "link set %s master b%d" % (s.port, i),
                  "link set a%d master b%d" % (i, i), "link set t%d master brh" % i]
            r += ["link set %s up" % d for d in ("b%d" % i, "a%d" % i, "t%d" % i, s.port)]
            # The host's frames to this scale go down its own link only, never flooded to all.
            fdb.append("fdb add %s dev t%d master static" % (scale_mac(i), i))
        self._batch(self.switch, r)
        self._batch(self.switch, fdb, tool="bridge")
        h = ["link set lo up", "addr add %s/16 dev h0" % HOST_ADDRESS, "link set h0 up"]
        h += ["neigh replace %s lladdr %s dev h0 nud permanent" % (s.address, scale_mac(s.index))
              for s in self.scales]
        self._batch(self.host, h)
        for s in self.scales:
            self._batch(s.namespace, [
                "link set lo up", "addr add %s/16 dev e0" % s.address, "link set e0 up",
                "neigh replace %s lladdr %s dev e0 nud permanent" % (HOST_ADDRESS, HOST_MAC)])
        self._rules()
        for s in self.scales:
            if s.link.delay_ms is not None:
                self._delay(s)

    def _rules(self):
        loss = ""
        lossy = [s for s in self.scales if s.link.loss_percent > 0]
        for s in lossy:
            per_mille = int(round(s.link.loss_percent * 10))
            for direction in ("iifname", "oifname"):
                loss += "    %s %s numgen random mod 1000 < %d drop\n" % (direction, s.port,
                                                                       per_mille)
        ruleset = ("table bridge kx {\n"
                   "  set cut { type ifname; }\n"
                   "  set nosyn { type ifname; }\n"
                   "  chain forward {\n"
                   "    type filter hook forward priority 0; policy accept;\n"
                   "    iifname @cut drop\n"
                   "    oifname @cut drop\n"
                   "    oifname @nosyn tcp flags & (syn | ack) == syn drop\n"
                   + loss + "  }\n}\n")
        _run(["ip", "netns", "exec", self.switch, "nft", "-f", "-"], input_text=ruleset)

    def _delay(self, s):
        i = s.index
        sock = os.path.join(self.folder, "vde%d" % i)
        self.spawn(["ip", "netns", "exec", self.switch, "vde_switch", "--hub", "--tap", "a%d" % i,
                    "--sock", sock], stdout=self._log("vde%d.log" % i))
        deadline = time.monotonic() + 10
        while not os.path.exists(os.path.join(sock, "ctl")):
            if time.monotonic() > deadline:
                raise LabError("vde_switch of scale %d did not start" % i)
            time.sleep(0.01)
        # wirefilter holds each frame for whole milliseconds, its drawn delay cut down to the
        # millisecond below (1+0.1 held half the frames 0 ms): half a millisecond more makes
        # that the nearest one. Jitter finer than a millisecond is lost in that rounding.
        delay = "%g+%g" % (s.link.delay_ms + 0.5, s.link.jitter_ms)
        # wirefilter ends when its standard input ends: the lab holds that pipe open.
        self.spawn(["ip", "netns", "exec", self.switch, "wirefilter", "-v",
                    "%s:tap://t%d" % (sock, i), "-d", delay], stdout=self._log("wf%d.log" % i))

    def _log(self, name):
        return open(os.path.join(self.folder, name), "wb")

    def wait_links_up(self, timeout=20):
        """Every delayed link carries frames once its wirefilter holds its tap."""
        deadline = time.monotonic() + timeout
        want = ["t%d" % s.index for s in self.scales if s.link.delay_ms is not None]
        while want:
            out = _run(["ip", "-n", self.switch, "-o", "link", "show"]).stdout
            want = [t for t in want if not any((" %s:" % t) in line and "LOWER_UP" in line
                                               for line in out.splitlines())]
            if not want:
                break
            if time.monotonic() > deadline:
                raise LabError("links without carrier after %d s: %s" % (timeout, want[:8]))
            time.sleep(0.05)

    # --- processes --------------------------------------------------------------------------
    def spawn(self, args, stdout=None, cwd=None):
        """A process of the lab, in a session of its own (a Ctrl-C reaches the harness only),
        its standard input a pipe the lab holds open until it ends the process."""
        with self.lock:
            if self.closed:
                raise LabError("the lab is closed")
            p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=stdout or subprocess.DEVNULL,
                                 stderr=subprocess.STDOUT, cwd=cwd, start_new_session=True)
            self.processes.append(p)
        if stdout not in (None, subprocess.PIPE, subprocess.DEVNULL):
            stdout.close()
        return p

    def host_start(self, args, cwd):
        """Starts kestrolan ARGS in the host's namespace, in `cwd`; see HostCommand."""
        with self.lock:
            if self.closed:
                raise LabError("the lab is closed")
            command = HostCommand(self, args, cwd, len(self.processes))
            self.processes.append(command.process)
        return command

    def host_run(self, args, cwd, timeout):
        return self.host_start(args, cwd).wait(timeout)

    def start_round_trips(self, scales, count, interval=0.05):
        """Starts timing `count` TCP connection attempts from the host to a closed port of the
        scales in turn, `interval` seconds apart: each is one round trip (the SYN, then the
        scale's reset). Call round_trips() on what it returns for the times, in seconds."""
        code = ("import socket,sys,time\n"
                "for k in range(%d):\n"
                "    s=socket.socket(); s.settimeout(5); t=time.monotonic()\n"
                "    try: s.connect((sys.argv[1 + k %% (len(sys.argv) - 1)], 9))\n"
                "    except OSError: pass\n"
                "    print(time.monotonic()-t, flush=True); s.close(); time.sleep(%g)\n" %
                (count, interval))
        return self.spawn(["ip", "netns", "exec", self.host, "python3", "-c", code] +
                          [s.address for s in scales], stdout=subprocess.PIPE)

    def round_trips(self, probe, timeout=60, while_running=None):
        """The times of a probe, once it has ended, or when `while_running` (a HostCommand)
        has ended, or after `timeout` seconds, whichever comes first."""
        deadline = time.monotonic() + timeout
        while probe.poll() is None and time.monotonic() < deadline and \
                (while_running is None or while_running.running()):
            time.sleep(0.02)
        if probe.poll() is None:
            probe.kill()
        out, _ = probe.communicate(timeout=10)
        times = []
        for v in out.split():
            try:
                times.append(float(v))
            except ValueError:  # a message of python3 itself, not a time
                pass
        return sorted(times)

    def retransmissions(self, namespace):
        """TCP segments retransmitted in that namespace since it was made."""
        r = _run(["ip", "netns", "exec", namespace, "cat", "/proc/net/snmp"])
        rows = [line.split() for line in r.stdout.splitlines() if line.startswith("Tcp:")]
        return int(rows[1][rows[0].index("RetransSegs")])

    def nft_element(self, verb, set_name, port):
        _run(["ip", "netns", "exec", self.switch, "nft", verb, "element", "bridge", "kx", set_name,
              "{ %s }" % port])

    # --- removing it ------------------------------------------------------------------------
    def close(self):
        with self.lock:
            if self.closed:
                return
            self.closed = True
            processes = list(self.processes)
        for s in self.scales:
            s.ask_to_stop()
        for s in self.scales:
            try:
                s.stop()
            except Exception:
                pass
        for p in processes:
            if p.poll() is None:
                p.kill()
        for p in processes:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
            if p.stdin:
                p.stdin.close()
        for ns in reversed(self.namespaces):
            _run(["ip", "netns", "del", ns], check=False)
        with _labs_lock:
            if self in _labs:
                _labs.remove(self)

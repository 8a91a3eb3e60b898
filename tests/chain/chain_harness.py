"""A real mosquitto on loopback with the shipped access list, shops (simulated scales and an
agent each) and head office's clients, for the chain's tests and its bench."""
import json
import os
import shutil
import signal
import socket
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ACL = os.path.join(HERE, "..", "..", "packaging", "mosquitto", "kestrolan.acl")
BROKER_HOST = "127.0.37.1"


def wait_for(check, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out after %s s waiting for %s" % (seconds, what))


def free_port(host):
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def secret_file(path, text):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(text + "\n")
    return path


def make_certificates(folder):
    """A CA of the test's own and the broker's certificate for its address; the CA's path."""
    def openssl(*args):
        subprocess.run(["openssl"] + list(args), check=True, capture_output=True, cwd=folder)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
            "/CN=kestrolan test CA", "-keyout", "ca.key", "-out", "ca.crt")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + BROKER_HOST, "-keyout",
            "server.key", "-out", "server.csr")
    with open(os.path.join(folder, "san.cnf"), "w") as f:
        f.write("subjectAltName=IP:%s\n" % BROKER_HOST)
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "san.cnf", "-out", "server.crt")
    return os.path.join(folder, "ca.crt")


class Broker:
    """mosquitto with a password per user and the shipped access list."""

    def __init__(self, folder, users, websockets=False, http_dir=None, tls=False):
        self.folder = folder
        self.process = None
        os.makedirs(folder, exist_ok=True)
        self.port = free_port(BROKER_HOST)
        self.ws_port = free_port(BROKER_HOST) if websockets else None
        self.host = BROKER_HOST
        self.url = "%s://%s:%d" % ("mqtts" if tls else "mqtt", BROKER_HOST, self.port)
        self.ca = make_certificates(folder) if tls else None
        self.passwords = {}
        passwd = os.path.join(folder, "passwords")
        open(passwd, "w").close()
        os.chmod(passwd, 0o600)
        for user in users:
            self.add_user(user)
        with open(os.path.join(folder, "mosquitto.conf"), "w") as conf:
            conf.write("per_listener_settings false\nallow_anonymous false\n")
            conf.write("password_file %s\nacl_file %s\n" % (passwd, os.path.abspath(ACL)))
            conf.write("persistence false\nmax_packet_size 33554432\n")
            conf.write("listener %d %s\n" % (self.port, BROKER_HOST))
            if tls:
                conf.write("cafile %s\ncertfile %s\nkeyfile %s\n" % tuple(
                    os.path.join(folder, n) for n in ("ca.crt", "server.crt", "server.key")))
            if websockets:
                conf.write("listener %d %s\nprotocol websockets\n" % (self.ws_port, BROKER_HOST))
                if http_dir:
                    conf.write("http_dir %s\n" % os.path.abspath(http_dir))

    def add_user(self, user):
        password = "pw-" + user + "-" + os.urandom(4).hex()
        subprocess.run(["mosquitto_passwd", "-b", os.path.join(self.folder, "passwords"), user,
                        password], check=True, capture_output=True)
        self.passwords[user] = password
        secret_file(os.path.join(self.folder, user + ".password"), password)
        if self.process and self.process.poll() is None:
            self.own_files()
            self.process.send_signal(signal.SIGHUP)  # reads the password file again
            time.sleep(0.3)

    def password_file(self, user):
        return os.path.join(self.folder, user + ".password")

    def own_files(self):
        # Started as root, mosquitto reads its files as its own user.
        try:
            import pwd
            user = pwd.getpwnam("mosquitto")
            if os.getuid() == 0:
                for name in os.listdir(self.folder):
                    os.chown(os.path.join(self.folder, name), user.pw_uid, user.pw_gid)
                os.chown(self.folder, user.pw_uid, user.pw_gid)
        except KeyError:
            pass

    def start(self):
        self.own_files()
        log = open(os.path.join(self.folder, "mosquitto.log"), "ab")
        self.process = subprocess.Popen(
            ["mosquitto", "-c", os.path.join(self.folder, "mosquitto.conf")], stdout=log,
            stderr=subprocess.STDOUT)

        log_path = os.path.join(self.folder, "mosquitto.log")
        runs = open(log_path, errors="replace").read().count(" running")

        def listening():
            if self.process.poll() is not None:
                raise AssertionError("the broker ended: " + open(log_path).read()[-2000:])
            if open(log_path, errors="replace").read().count(" running") <= runs:
                return False
            try:
                socket.create_connection((BROKER_HOST, self.port), 0.2).close()
                return True
            except OSError:
                return False
        wait_for(listening, 20, "the broker")

    def stop(self, sig=signal.SIGTERM):
        if self.process and self.process.poll() is None:
            self.process.send_signal(sig)
            self.process.wait(10)
        self.process = None

    # mosquitto's own clients, as head office or as any user.
    def client_args(self, user):
        args = ["-h", BROKER_HOST, "-p", str(self.port), "-u", user, "-P", self.passwords[user],
                "-V", "mqttv311"]
        return args + (["--cafile", self.ca] if self.ca else [])

    def retained(self, user, topic, seconds=3, count=None):
        """Every retained message under the topic pattern, as {topic: payload}. The client
        waits out its seconds unless it is told how many messages to expect (one, for a topic
        without wildcards): then it ends as soon as they are in."""
        limit = ["-C", str(count)] if count else []
        run = subprocess.run(["mosquitto_sub"] + self.client_args(user) +
                             ["-t", topic, "-v", "--retained-only", "-W", str(seconds)] + limit,
                             capture_output=True, text=True)
        found = {}
        for line in run.stdout.splitlines():
            name, _, payload = line.partition(" ")
            found[name] = payload
        return found

    def publish(self, user, topic, payload, retain=False):
        args = ["mosquitto_pub"] + self.client_args(user) + ["-t", topic, "-q", "1"]
        if retain:
            args.append("-r")
        if isinstance(payload, bytes) and len(payload) > 65536:
            return subprocess.run(args + ["-s"], input=payload, capture_output=True)
        return subprocess.run(args + ["-m", payload], capture_output=True)


def items_text(count, changed=(), start=1):
    lines = []
    for code in range(start, start + count):
        price = code % 9 + 1 + (0.5 if code in changed else 0)
        lines.append("%d,1,%.2f,ITEM %d,1,3,,0,0,0,\r\n" % (code, price, code))
    return "".join(lines)


class Shop:
    """A shop: its simulated scales and its agent, in a folder of its own."""

    def __init__(self, bin_folder, folder, shop_id, broker, scales=2, address_base=None,
                 keepalive=None, extra=(), faults=None, runner=(), settle=0.2):
        self.bin = bin_folder
        self.folder = folder
        self.id = shop_id
        self.broker = broker
        self.scale_count = scales
        self.address = address_base
        self.keepalive = keepalive
        self.extra = list(extra)
        self.settle = settle
        self.faults = faults or {}  # scale index -> scalesim's fault options
        # The Windows build's programs run under Wine: ["wine64"] before each, ".exe" after.
        self.runner = list(runner)
        self.exe = ".exe" if runner else ""
        self.scalesim = None
        self.agent = None
        os.makedirs(folder, exist_ok=True)
        if shop_id not in broker.passwords:
            broker.add_user(shop_id)
        shutil.copy(broker.password_file(shop_id), os.path.join(folder, "mqtt.password"))
        os.chmod(os.path.join(folder, "mqtt.password"), 0o600)

    def start_scales(self):
        ready = os.path.join(self.folder, "ready")
        if os.path.exists(ready):
            os.remove(ready)
        args = self.runner + [os.path.join(self.bin, "scalesim" + self.exe), "--journal-dir", ".",
                              "--ready-file", "ready"]
        for index in range(self.scale_count):
            args += ["--scale", "%s:0:0" % self.address] + list(self.faults.get(index, ()))
        log = open(os.path.join(self.folder, "scalesim.log"), "ab")
        self.scalesim = subprocess.Popen(args, cwd=self.folder, stdout=log,
                                         stderr=subprocess.STDOUT)
        wait_for(lambda: os.path.exists(ready) and "ready" in open(ready).read().split(),
                 30, "the scales of " + self.id)
        ini = ["[config]", "scales=%d" % self.scale_count]
        self.journals = []
        n = 0
        for line in open(ready):
            word = line.split()
            if not word or word[0] != "scale":
                continue
            n += 1
            address, rx, tx = word[1].split(":")
            ini += ["[scale%02d]" % n, "MasterAddress=%d" % n, "IpAddress=" + address,
                    "RxPort=" + rx, "TxPort=" + tx, "Group=10"]
            self.journals.append(os.path.join(self.folder, word[3].replace("\\", "/")
                                              .split("/")[-1]))
        with open(os.path.join(self.folder, "kestrolanScales.ini"), "w") as f:
            f.write("\r\n".join(ini) + "\r\n")

    def write_items(self, text):
        with open(os.path.join(self.folder, "kestrolanItems.txt"), "w", newline="") as f:
            f.write(text)

    def items(self):
        with open(os.path.join(self.folder, "kestrolanItems.txt"), newline="") as f:
            return f.read()

    def start_agent(self, through_ini=False, wait=True):
        """The agent with the chain's options on its command line, or in the INI's [config]."""
        chain = {"mqtt": self.broker.url, "shop": self.id, "mqtt_password_file": "mqtt.password"}
        args = self.runner + [os.path.join(self.bin, "kestrolan" + self.exe), "serve", "--listen",
                              "127.0.0.1:0", "--settle-seconds", str(self.settle),
                              "--connect-tries", "2", "--connect-seconds", "1",
                              "--answer-seconds", "3"]
        if through_ini:
            path = os.path.join(self.folder, "kestrolanScales.ini")
            text = open(path, newline="").read()
            keys = "".join("%s=%s\r\n" % item for item in chain.items())
            with open(path, "w", newline="") as f:
                f.write(text.replace("[config]\r\n", "[config]\r\n" + keys, 1))
        else:
            args += ["--mqtt", chain["mqtt"], "--shop", chain["shop"], "--mqtt-password-file",
                     chain["mqtt_password_file"]]
        if self.keepalive:
            args += ["--mqtt-keepalive", str(self.keepalive)]
        if self.broker.ca:
            shutil.copy(self.broker.ca, os.path.join(self.folder, "chain-ca.crt"))
            args += ["--mqtt-ca", "chain-ca.crt"]
        log = open(os.path.join(self.folder, "agent.log"), "ab")
        self.agent = subprocess.Popen(args + self.extra, cwd=self.folder, stdout=log,
                                      stderr=subprocess.STDOUT)
        if wait:
            wait_for(lambda: "chain: shop" in self.log(), 60, "the agent of " + self.id)

    def log(self):
        path = os.path.join(self.folder, "agent.log")
        return open(path, errors="replace").read() if os.path.exists(path) else ""

    def journal_lines(self):
        return [len(open(j, "rb").read().splitlines()) for j in self.journals]

    def stop(self, sig=signal.SIGTERM):
        for process in (self.agent, self.scalesim):
            if process and process.poll() is None:
                process.send_signal(sig)
                try:
                    process.wait(20)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.agent = self.scalesim = None

    def kill_agent(self):
        self.agent.send_signal(signal.SIGKILL)
        self.agent.wait()
        self.agent = None


def retained_json(broker, shop, leaf, user="hq"):
    found = broker.retained(user, "kestrolan/v1/%s/%s" % (shop, leaf), 2, count=1)
    text = found.get("kestrolan/v1/%s/%s" % (shop, leaf))
    return json.loads(text) if text else None

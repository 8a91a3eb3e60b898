#!/usr/bin/env python3
"""Opens a page in headless Chromium, waits until a script expression on the page is true, and
saves a screenshot and the page's DOM as its script left it. Talks to the browser over
--remote-debugging-pipe (Python's standard library only).

browser_view.py URL --until EXPR --png FILE [--dom FILE] [--width W] [--height H] [--mobile]
                [--then EXPR]   (run once the page is ready, before the screenshot: a click)
"""
import argparse
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time


class Browser:
    def __init__(self, chromium, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + profile, "--remote-debugging-pipe",
                 "--hide-scrollbars", "about:blank"]
        if os.geteuid() == 0:
            flags.insert(0, "--no-sandbox")  # Chromium refuses to run as root with its sandbox

        def pipes():  # the browser reads commands on fd 3 and writes answers on fd 4
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        self.process = subprocess.Popen([chromium] + flags, preexec_fn=pipes, pass_fds=(3, 4),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.pending = b""
        self.next_id = 0

    def call(self, method, params=None, session=None, timeout=20):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            while b"\0" not in self.pending:
                chunk = os.read(self.from_browser, 1 << 20)
                if not chunk:
                    raise RuntimeError("the browser ended")
                self.pending += chunk
            text, self.pending = self.pending.split(b"\0", 1)
            answer = json.loads(text)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(method + ": " + json.dumps(answer["error"]))
                return answer["result"]
        raise RuntimeError(method + ": no answer")

    def close(self):
        try:
            self.call("Browser.close", timeout=5)
        except (RuntimeError, OSError):
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("url")
    parser.add_argument("--until", required=True)
    parser.add_argument("--png", required=True)
    parser.add_argument("--dom")
    parser.add_argument("--width", type=int, default=1000)
    parser.add_argument("--height", type=int, default=560)
    parser.add_argument("--mobile", action="store_true")
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--then")
    args = parser.parse_args()

    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        print("browser_view: chromium is not installed", file=sys.stderr)
        return 2
    profile = tempfile.mkdtemp(prefix="kestrolan-browser-")
    browser = Browser(chromium, profile)
    try:
        target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = browser.call("Target.attachToTarget",
                               {"targetId": target, "flatten": True})["sessionId"]
        browser.call("Emulation.setDeviceMetricsOverride",
                     {"width": args.width, "height": args.height, "deviceScaleFactor": 1,
                      "mobile": args.mobile}, session)
        browser.call("Page.navigate", {"url": args.url}, session)
        deadline = time.monotonic() + args.seconds
        while True:
            value = browser.call("Runtime.evaluate",
                                 {"expression": "Boolean(" + args.until + ")",
                                  "returnByValue": True}, session)["result"].get("value")
            if value:
                break
            if time.monotonic() > deadline:
                print("browser_view: never true: " + args.until, file=sys.stderr)
                return 1
            time.sleep(0.1)
        if args.then:
            browser.call("Runtime.evaluate", {"expression": args.then}, session)
            time.sleep(0.3)
        shot = browser.call("Page.captureScreenshot", {"format": "png"}, session)["data"]
        with open(args.png, "wb") as out:
            out.write(base64.b64decode(shot))
        if args.dom:
            dom = browser.call("Runtime.evaluate",
                               {"expression": "document.documentElement.outerHTML",
                                "returnByValue": True}, session)["result"]["value"]
            with open(args.dom, "w", encoding="utf-8") as out:
                out.write(dom)
        return 0
    finally:
        browser.close()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

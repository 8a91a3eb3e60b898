"""Keeps a shop's scales current: checks the files, refuses them when they hold errors, syncs
every scale with live progress (each scale is sent only what it lacks), lets Ctrl-C or a
service stop (SIGTERM) cancel the sync cleanly, and prints what each scale got.

    python3 sync_scales.py [--format items|extended] [--stand-in] INI ITEMS

INI is the scales INI file (kestrolanScales.ini), ITEMS the items file: comma-separated
(--format items, as kestrolanItems.txt) or extended (the default, as kestrolanItems2.txt).
--stand-in uses the stand-in communication library that the package carries, for simulated
scales. Exit code: 0 every scale has everything, 1 some scale failed, 2 the files hold errors
(nothing was sent), 130 cancelled by Ctrl-C, 143 cancelled by SIGTERM.
"""
import argparse
import signal
import sys
import threading
from typing import Dict, List, Optional

import kestrolan
from kestrolan import Event, EventKind, Format


class Progress:
    """Prints one line when a scale connects, at each tenth of its registers, and when it
    ends. Events come on the library's threads, several at once: one lock guards the table
    and the printing."""

    def __init__(self) -> None:
        self.lock = threading.Lock()
        self.tenths: Dict[int, int] = {}

    def __call__(self, event: Event) -> None:
        if event.scale_index < 0:
            return
        name = "scale %02d %s" % (event.master_address, event.ip_address)
        with self.lock:
            if event.kind == EventKind.CONNECTED:
                print("%s: connected, %d registers to send" % (name, event.total), flush=True)
            elif event.kind == EventKind.PROGRESS and event.total > 0:
                tenth = event.done * 10 // event.total
                if tenth > self.tenths.get(event.scale_index, 0):
                    self.tenths[event.scale_index] = tenth
                    print("%s: %d of %d" % (name, event.done, event.total), flush=True)
            elif event.kind == EventKind.SCALE_FINISHED:
                print("%s: finished, %s" % (name, event.outcome), flush=True)


def check(ini: str, items: str, format: Format) -> bool:
    findings = kestrolan.check_files(ini, items, format)
    for finding in findings.findings:
        print(finding)
    if not findings.ok:
        print("%d errors in the files: nothing sent" % findings.errors)
    return findings.ok


def print_report(report: Optional[kestrolan.Report]) -> None:
    if report is None:
        return
    if report.error:
        print(report.error)
    for scale in report.scales:
        line = "scale %02d %s:%d/%d %s: %d sent of %d, %d unchanged" % (
            scale.master_address, scale.address, scale.rx_port, scale.tx_port, scale.outcome,
            scale.sent or 0, scale.to_send or 0, scale.unchanged or 0)
        print(line)


def main(arguments: List[str]) -> int:
    parser = argparse.ArgumentParser(description="Checks the files, then syncs the scales.")
    parser.add_argument("ini")
    parser.add_argument("items")
    parser.add_argument("--format", choices=["items", "extended"], default="extended")
    parser.add_argument("--stand-in", action="store_true")
    options = parser.parse_args(arguments)
    format = Format.ITEMS if options.format == "items" else Format.EXTENDED_ITEMS
    if options.stand_in:
        kestrolan.use_stand_in()

    if not check(options.ini, options.items, format):
        return 2
    # A scale that is switched off answers no connection try at all: with the defaults (10 s a
    # try, 6 tries) the sync waits a minute before it can name it. Scales on a shop's own network
    # answer within a second, so 3 s and 2 tries name a silent scale within about 6 s and still
    # forgive one lost try.
    kestrolan.set_option(kestrolan.Option.CONNECT_SECONDS, 3)
    kestrolan.set_option(kestrolan.Option.CONNECT_TRIES, 2)
    kestrolan.set_event_callback(Progress())
    try:
        with kestrolan.cancel_on_signals() as stop:
            result = kestrolan.data_sync_files(options.ini, options.items, format)
    except kestrolan.CommunicationLibraryNotFound as error:
        print(error)
        return 1
    finally:
        kestrolan.set_event_callback(None)
    print_report(result.report)
    if stop.interrupted:
        by = "Ctrl-C" if stop.signal == signal.SIGINT else "a service stop"
        print("job cancelled by %s: what each scale got is recorded, the next sync sends the rest"
              % by)
        return 128 + (stop.signal or signal.SIGINT)
    print("result: %s" % (result.text or "nothing was sent"))
    return 0 if result.ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

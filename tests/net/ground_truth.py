"""The scales' journals as ground truth for what a job says it did.

A scale journals every register it accepts, in the order it answered, before it answers. Held
against that, a job must not have

- lost a register: a scale whose outcome is `ok` holds every register, in order, once each
  (a register sent again after a lost answer is journaled twice in a row: that is one);
  a failed scale holds an unbroken first part of them, none skipped, none foreign;
- confirmed one the scale did not journal: a report's `accepted`, a ledger's entries or a
  result text that calls a scale done, beyond what its journal holds.

A failed scale may hold one register more than its report accepted: the one whose answer the
link lost. It is counted as `unconfirmed`, not as a fault; two or more would be.
"""

import json


def read_journal(path):
    """The payloads of a scalesim journal (lines "port rangeMode length hex"), in order."""
    payloads = []
    with open(path, "rb") as f:
        for line in f.read().decode("ascii").splitlines():
            fields = line.split()
            if len(fields) != 4 or len(fields[3]) != 2 * int(fields[2]):
                raise ValueError("%s: bad journal line %r" % (path, line[:60]))
            payloads.append(bytes.fromhex(fields[3]))
    return payloads


def collapse_resends(payloads):
    """One entry for a register that was journaled again right after itself."""
    out = []
    for p in payloads:
        if not out or out[-1] != p:
            out.append(p)
    return out


def wire_start(master, register):
    """How a register's payload begins: the scale's two-digit master address, then the
    register as the registers file gives it."""
    return ("%02d" % master).encode("ascii") + register.encode("latin-1")


def check_scale(report_scale, master, registers, payloads):
    """Findings (texts) for one scale of a register send, and its figures."""
    findings = []
    where = "scale %s" % report_scale.get("address")
    held = collapse_resends(payloads)
    order_ok = len(held) <= len(registers)
    for k, p in enumerate(held[:len(registers)]):
        if not p.startswith(wire_start(master, registers[k])):
            findings.append("%s: journal entry %d is not register %d (%r...)" %
                            (where, k + 1, k + 1, p[:16]))
            order_ok = False
            break
    if len(held) > len(registers):
        findings.append("%s: journal holds %d registers of %d sent" %
                        (where, len(held), len(registers)))
    accepted = report_scale.get("accepted", -1)
    outcome = report_scale.get("outcome")
    if report_scale.get("total") != len(registers):
        findings.append("%s: report total %s, %d registers" %
                        (where, report_scale.get("total"), len(registers)))
    if accepted > len(held):
        findings.append("%s: report accepted %d, journal holds %d" % (where, accepted, len(held)))
    if outcome == "ok" and (len(held) != len(registers) or accepted != len(registers)):
        findings.append("%s: ok, accepted %d, journal holds %d of %d" %
                        (where, accepted, len(held), len(registers)))
    if outcome != "ok" and len(held) > accepted + 1:
        findings.append("%s: %s, accepted %d, journal holds %d" %
                        (where, outcome, accepted, len(held)))
    figures = {"address": report_scale.get("address"), "outcome": outcome, "accepted": accepted,
               "journaled": len(held), "resent": len(payloads) - len(held),
               "unconfirmed": max(0, len(held) - accepted) if order_ok else None,
               "reconnections": report_scale.get("reconnections"),
               "retries": report_scale.get("retries"), "seconds": report_scale.get("seconds")}
    return findings, figures


def check_result(report, result_text):
    """The result text names exactly the scales whose outcome is not ok ("OK" when none)."""
    failed = sorted({s["address"] for s in report["scales"] if s["outcome"] != "ok"})
    named = sorted(set(result_text.split(";"))) if result_text not in ("OK", "") else []
    findings = []
    if report.get("result") != result_text:
        findings.append("result %r, the report says %r" % (result_text, report.get("result")))
    if failed != named:
        findings.append("result names %s, failed scales are %s" % (named, failed))
    return findings


def check_send(report, scales, result_text):
    """scales: per scale of the report's order, (master address, registers, journal payloads).
    Returns (findings, figures per scale)."""
    findings = check_result(report, result_text)
    if len(report["scales"]) != len(scales):
        return findings + ["report has %d scales, the job %d" %
                           (len(report["scales"]), len(scales))], []
    figures = []
    for rs, (master, registers, payloads) in zip(report["scales"], scales):
        f, fig = check_scale(rs, master, registers, payloads)
        findings += f
        figures.append(fig)
    return findings, figures


def item_code_of(payload):
    """The item code an item register carries (six digits after the master address and the
    three letters of its kind), or None for another register."""
    body = payload[2:]
    if body[:2] != b"AG" or len(body) < 9:
        return None
    return body[3:9].decode("ascii", "replace")


def read_ledger(path):
    """The item codes a ledger records as accepted by its scale ("item" lines)."""
    codes = []
    with open(path, "rb") as f:
        for line in f.read().decode("ascii").splitlines():
            fields = line.split()
            if fields and fields[0] == "item":
                codes.append(fields[1])
    return codes


def check_ledger(where, ledger_codes, payloads):
    """A ledger confirms only items whose register the scale journaled."""
    journaled = {c for c in (item_code_of(p) for p in payloads) if c}
    missing = sorted(set(ledger_codes) - journaled)
    if missing:
        return ["%s: ledger confirms %d items never journaled (%s...)" %
                (where, len(missing), ", ".join(missing[:3]))]
    return []


def load_report(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)

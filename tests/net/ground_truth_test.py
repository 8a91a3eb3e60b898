"""The checker that every network scenario trusts: it must flag each way a job can lose or
falsely confirm a register, and pass what a sound job leaves behind."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ground_truth as gt  # noqa: E402

REGISTERS = ["X%06d" % k for k in range(1, 6)]


def wire(k, master=3):
    return gt.wire_start(master, REGISTERS[k - 1]) + b"0" * 8


def scale(outcome, accepted, total=5):
    return {"address": "10.77.1.3", "outcome": outcome, "accepted": accepted, "total": total}


class ScaleChecks(unittest.TestCase):
    # (name, report outcome, accepted, journal as register numbers, faults expected)
    CASES = [
        ("all accepted", "ok", 5, [1, 2, 3, 4, 5], 0),
        ("a resend after a lost answer", "ok", 5, [1, 2, 2, 3, 4, 5], 0),
        ("ok but one never arrived", "ok", 5, [1, 2, 4, 5], 1),
        ("ok but the last never arrived", "ok", 5, [1, 2, 3, 4], 1),
        ("accepted more than journaled", "reconnect_failed", 3, [1, 2], 1),
        ("failed with its last answer lost", "reconnect_failed", 2, [1, 2, 3], 0),
        ("failed, two journaled beyond accepted", "reconnect_failed", 1, [1, 2, 3], 1),
        ("a register skipped on a failed scale", "reconnect_failed", 2, [1, 3], 1),
        ("nothing reached a powered-off scale", "connect_failed", 0, [], 0),
        ("out of order", "ok", 5, [1, 3, 2, 4, 5], 1),
        ("more than was sent", "ok", 5, [1, 2, 3, 4, 5, 1], 1),
    ]

    def test_cases(self):
        for name, outcome, accepted, journal, faults in self.CASES:
            with self.subTest(name):
                findings, figures = gt.check_scale(scale(outcome, accepted), 3, REGISTERS,
                                                   [wire(k) for k in journal])
                self.assertEqual(len(findings) > 0, faults > 0, findings)

    def test_another_scales_registers_are_foreign(self):
        findings, _ = gt.check_scale(scale("ok", 5), 3, REGISTERS,
                                     [wire(k, master=4) for k in range(1, 6)])
        self.assertTrue(findings)

    def test_unconfirmed_is_counted(self):
        _, figures = gt.check_scale(scale("reconnect_failed", 2), 3, REGISTERS,
                                    [wire(1), wire(2), wire(3)])
        self.assertEqual(figures["unconfirmed"], 1)


class ResultChecks(unittest.TestCase):
    def report(self, *outcomes):
        return {"result": None, "scales": [
            {"address": "10.77.1.%d" % (i + 1), "outcome": o} for i, o in enumerate(outcomes)]}

    def test_cases(self):
        cases = [  # (outcomes, result text, sound)
            (("ok", "ok"), "OK", True),
            (("ok", "connect_failed"), "10.77.1.2", True),
            (("ok", "connect_failed"), "OK", False),
            (("ok", "ok"), "10.77.1.1", False),
            (("reconnect_failed", "connect_failed"), "10.77.1.1", False),
        ]
        for outcomes, text, sound in cases:
            with self.subTest(outcomes=outcomes, text=text):
                report = self.report(*outcomes)
                report["result"] = text
                self.assertEqual(not gt.check_result(report, text), sound)


class LedgerChecks(unittest.TestCase):
    def test_ledger_against_journal(self):
        item = lambda code: b"01AGM" + code.encode() + b"0010"  # noqa: E731
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "a.ledger")
            with open(path, "w") as f:
                f.write("kestrolan-ledger 1\r\nitem 001001 001 0123 x\r\n"
                        "item 001002 001 4567 x\r\nend 2 00\r\n")
            codes = gt.read_ledger(path)
        self.assertEqual(codes, ["001001", "001002"])
        self.assertFalse(gt.check_ledger("s", codes, [item("001001"), item("001002")]))
        self.assertTrue(gt.check_ledger("s", codes, [item("001001")]))


class JournalReading(unittest.TestCase):
    def test_a_damaged_line_is_an_error_not_a_shorter_journal(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "j")
            with open(path, "w") as f:
                f.write("3000 1 2 3031\n3000 1 4 30\n")
            with self.assertRaises(ValueError):
                gt.read_journal(path)


if __name__ == "__main__":
    unittest.main()

"""The typed report, findings and sync plan: read from the library's JSON (small documents
that show each rule), and from what the library answers for real jobs and checks."""
import math

import kestrolan
from kestrolan import Findings, Outcome, Report, Severity, SyncPlan

REPORT = """{"entry_point":"RegistersSend2","start":"2026-12-24T09:15:02.113Z",
 "end":"2026-12-24T09:15:03.660Z","seconds":1.547,"result":"10.0.0.7","cancelled":false,
 "scales":[
  {"index":0,"master_address":1,"address":"10.0.0.6","tx_port":3001,"rx_port":3000,
   "outcome":"ok","total":40,"accepted":0,"passed_over":40,"retries":0,"reconnections":0,
   "last_code":2,"seconds":0.71,"to_send":3,"sent":2,"unchanged":5,"stale":1,
   "ledger":"/x/l1","ledger_not_saved":"read-only folder","later_field":[1]},
  {"index":1,"master_address":2,"address":"10.0.0.7","outcome":"overheated","total":40}],
 "warnings":[{"item":2,"item_code":1234567,"field":"itemCode","value":"1234567",
   "sent":"123456"}],"error":"no scales"}"""


def test_a_report_reads_typed_and_keeps_what_it_does_not_know():
    report = Report.parse(REPORT)
    assert (report.entry_point, report.result, report.cancelled, report.seconds) == (
        "RegistersSend2", "10.0.0.7", False, 1.547)
    first, second = report.scales
    assert first.outcome is Outcome.OK and first.ok and first.outcome == "ok"
    assert (first.total, first.accepted, first.passed_over, first.last_code) == (40, 0, 40, 2)
    assert (first.to_send, first.sent, first.unchanged, first.stale, first.ledger) == (
        3, 2, 5, 1, "/x/l1")
    assert (first.ledger_not_saved, first.ledger_damaged, report.error) == (
        "read-only folder", None, "no scales")
    assert first.raw["later_field"] == [1] and first.bytes is None
    # An outcome of a later library stays its word; a missing count reads as 0, sync fields
    # as None.
    assert (second.outcome, second.ok, second.tx_port, second.sent) == ("overheated", False, 0,
                                                                        None)
    warning = report.warnings[0]
    assert (warning.item, warning.item_code, warning.field, warning.sent) == (
        2, 1234567, "itemCode", "123456")


def test_findings_read_typed_from_a_document_and_from_the_library():
    findings = Findings.parse(
        '{"findings":[{"severity":"error","item":1,"line":2,"code":1234567,"field":"itemCode",'
        '"value":"1234567","sent":"123456","message":"too long","file":"items.txt"},'
        '{"severity":"warning","item":null,"line":null,"code":null,"field":"scale01.LogsPath",'
        '"value":"x","sent":"","message":"no folder"}],"errors":1,"warnings":1}')
    error, warning = findings.findings
    assert not findings.ok and findings.error_findings == [error]
    assert error.severity is Severity.ERROR and (error.line, error.code, error.file) == (
        2, 1234567, "items.txt")
    assert str(error) == "error: items.txt, line 2: too long"
    assert (warning.item, warning.line, warning.code, warning.file) == (None, None, None, None)

    checked = kestrolan.check_items([kestrolan.Item(1, amount=1.0),
                                     kestrolan.Item(1234567, amount=math.nan)])
    assert (checked.errors, checked.ok) == (2, False)
    assert {(f.item, f.field) for f in checked.error_findings} == {(1, "itemCode"),
                                                                   (1, "amount")}
    assert [f.sent for f in checked.findings if f.field == "itemCode"] == ["123456"]
    assert kestrolan.check_items([kestrolan.Item(1, amount=1.0)]).findings == []


def test_the_extended_check_reads_the_long_text():
    findings = kestrolan.check_items2([kestrolan.ExtendedItem(7, long_text="x" * 2049)])
    assert [(f.severity, f.field) for f in findings.findings] == [(Severity.WARNING,
                                                                   "longText")]
    assert findings.ok


def test_a_plan_reads_typed():
    plan = SyncPlan.parse(
        '{"ini":"s.ini","items":"i.txt","ledgers":"L","scales":[{"index":0,"master_address":1,'
        '"address":"10.0.0.6","rx_port":3000,"tx_port":3001,"ledger":"L/a.ledger",'
        '"to_send":1,"unchanged":3,"stale":1,"send":[{"line":4,"register":"AGM",'
        '"item_code":"002004","sub_code":"001","reason":"new"}],'
        '"stale_items":[{"kind":"item","item_code":9,"sub_code":1}]}]}')
    (scale,) = plan.scales
    assert (plan.ledgers, plan.error, scale.address, scale.to_send, scale.unchanged,
            scale.stale) == ("L", None, "10.0.0.6", 1, 3, 1)
    assert (scale.send[0].line, scale.send[0].item_code, scale.send[0].reason) == (
        4, "002004", "new")
    assert (scale.stale_items[0].kind, scale.stale_items[0].item_code) == ("item", 9)
    assert SyncPlan.parse('{"scales":[],"error":"cannot read s.ini"}').error == \
        "cannot read s.ini"


def test_each_send_carries_the_report_of_its_own_job(farm):
    f = farm()
    result = kestrolan.registers_send(f.scales(), ["L1A", "L1B", "L1C"])
    image = kestrolan.image_send(f.scales()[:1], bytes(260))
    assert result.report is not None and image.report is not None
    assert (result.report.entry_point, image.report.entry_point) == ("RegistersSend",
                                                                     "MultiImageSendBytes")
    assert [(s.outcome, s.accepted) for s in result.report.scales] == [(Outcome.OK, 3)] * 2
    assert image.report.scales[0].bytes == 260
    assert kestrolan.job_report() == image.report
    assert kestrolan.last_report() == image.report.raw


def test_the_fixed_records_say_what_the_report_says(farm):
    f = farm()
    # A third scale where nothing listens: refused at once, with one connection try.
    unreached = kestrolan.Scale(ip_address="127.0.0.173", master_address=9, rx_port=9,
                                tx_port=9)
    kestrolan.set_option(kestrolan.Option.CONNECT_TRIES, 1)
    try:
        kestrolan.registers_send(f.scales() + [unreached], ["L1A", "L1B"])
    finally:
        kestrolan.set_option(kestrolan.Option.CONNECT_TRIES, 6)
    records = kestrolan.scale_records()
    scales = kestrolan.last_report()["scales"]
    assert [(r.masterAddress, r.address.decode(), r.rxPort, r.txPort, r.outcome,
             r.outcomeText.decode(), r.accepted, r.total) for r in records] == [
        (s["master_address"], s["address"], s["rx_port"], s["tx_port"],
         Outcome(s["outcome"]).code, s["outcome"], s["accepted"], s["total"]) for s in scales]
    assert [(r.outcomeText, r.accepted) for r in records] == [(b"ok", 2), (b"ok", 2),
                                                              (b"connect_failed", 0)]

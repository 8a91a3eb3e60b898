"""Syncs and the files-based calls against simulated scales: each scale is sent what it lacks,
what it journals is what the report says, and the named files are read wherever the process's
current folder is."""
import os

import pytest

import kestrolan
from conftest import write_shop
from kestrolan import Format, Outcome

ITEM_REGISTERS = 3 * 2  # each item register and one text register (an empty text is its ESC)


def sync_figures(result):
    return [(s.outcome, s.to_send, s.sent, s.unchanged) for s in result.report.scales]


def test_a_second_sync_of_unchanged_files_sends_nothing(farm, tmp_path, monkeypatch):
    f = farm()
    write_shop(str(tmp_path / "shop"), f.endpoints)
    monkeypatch.chdir(tmp_path)
    first = kestrolan.data_sync3(str(tmp_path / "shop") + os.sep)
    second = kestrolan.data_sync3(str(tmp_path / "shop") + os.sep)
    assert first.ok and second.ok
    assert first.report.entry_point == "DataSync3"
    assert sync_figures(first) == [(Outcome.OK, 3, 3, 0)] * 2
    assert sync_figures(second) == [(Outcome.OK, 0, 0, 3)] * 2
    assert [len(f.journal(n)) for n in (0, 1)] == [ITEM_REGISTERS] * 2


@pytest.fixture
def elsewhere(tmp_path, monkeypatch):
    """The current folder of the process: not the shop's, so that nothing is read from it."""
    folder = tmp_path / "elsewhere"
    folder.mkdir()
    monkeypatch.chdir(folder)
    return folder


def test_the_files_are_checked_planned_and_synced_by_their_names(farm, tmp_path, elsewhere):
    f = farm()
    # A folder named beyond ASCII: the paths that come back are the file system's names.
    shop = tmp_path / "Pe\u00f1a"
    ini, items = write_shop(str(shop), f.endpoints)
    assert kestrolan.check_files(ini, items, Format.EXTENDED_ITEMS).errors == 0
    plan = kestrolan.data_sync_plan(ini, items, Format.EXTENDED_ITEMS)
    assert plan.error is None
    assert (plan.ini, plan.items) == (ini, items)
    assert all(os.path.dirname(s.ledger) == plan.ledgers for s in plan.scales)
    assert plan.ledgers.startswith(str(shop))
    assert [(s.address, s.to_send, s.unchanged) for s in plan.scales] == [
        (a, 3, 0) for (a, _, _, _) in f.endpoints]
    assert [(i.line, i.item_code, i.reason) for i in plan.scales[0].send] == [
        (1, "002002", "new"), (2, "002003", "new"), (3, "002004", "new")]
    result = kestrolan.data_sync_files(ini, items, Format.EXTENDED_ITEMS)
    assert result.ok and sync_figures(result) == [(Outcome.OK, 3, 3, 0)] * 2
    assert [s.ledger for s in result.report.scales] == [s.ledger for s in plan.scales]
    # The results file and the ledgers are beside the INI, nothing in the current folder.
    assert (shop / "kestrolanResults.txt").read_bytes() == b"OK\r\n"
    assert all(os.path.exists(s.ledger) for s in plan.scales)
    assert os.listdir(elsewhere) == []
    after = kestrolan.data_sync_plan(ini, items, Format.EXTENDED_ITEMS)
    assert [(s.to_send, s.unchanged) for s in after.scales] == [(0, 3)] * 2
    assert [len(f.journal(n)) for n in (0, 1)] == [ITEM_REGISTERS] * 2


def test_a_comma_separated_file_is_sent_by_its_name(farm, tmp_path, elsewhere):
    f = farm()
    ini, items = write_shop(str(tmp_path / "shop"), f.endpoints,
                            "1001,1,2.35,PAN DE MOLDE,1,1,25/12/2024,0,0,0,\r\n",
                            "kestrolanItems.txt")
    result = kestrolan.data_send_files(ini, items, Format.ITEMS)
    assert result.ok and result.report.entry_point == "DataSendFiles"
    for n, address in ((0, b"01"), (1, b"02")):
        (frame,) = f.journal(n)
        assert frame[:14] == address + b"AGM001001001"


def test_a_file_with_errors_is_named_with_its_lines(tmp_path):
    ini, items = write_shop(str(tmp_path / "shop"), [("127.0.0.1", 3000, 3001, None)],
                            "M|1234567|1|1.00|TOO LONG A CODE|||||||||||||||\r\n"
                            "M|2|1|nan|BAD AMOUNT|||||||||||||||\r\n")
    findings = kestrolan.check_files(ini, items, Format.EXTENDED_ITEMS)
    assert not findings.ok
    assert {(f.line, f.field) for f in findings.error_findings} >= {(1, "itemCode"),
                                                                    (2, "amount")}


def test_files_that_cannot_be_read_send_nothing_and_the_report_says_why(tmp_path):
    ini = str(tmp_path / "missing" / "kestrolanScales.ini")
    result = kestrolan.data_sync_files(ini, str(tmp_path / "items.txt"), Format.EXTENDED_ITEMS)
    assert (result.ok, result.failed, result.text) == (False, [], "")
    assert ini in result.report.error
    assert kestrolan.data_sync_plan(ini, str(tmp_path / "items.txt"),
                                    Format.EXTENDED_ITEMS).scales == []


def test_a_ledger_folder_over_the_path_limit_fails_each_scale_with_its_reason(tmp_path):
    ini, items = write_shop(str(tmp_path / "shop"), [("127.0.0.1", 3000, 3001, None)])
    with open(ini, newline="") as f:
        text = f.read()
    with open(ini, "w", newline="") as f:
        f.write(text.replace("[config]\r\n", "[config]\r\nledgerFolder=%s\r\n"
                             % (str(tmp_path / "l") + "x" * 300)))
    (planned,) = kestrolan.data_sync_plan(ini, items, Format.EXTENDED_ITEMS).scales
    assert planned.ledger_unusable and "ledgerFolder" in planned.ledger_unusable
    result = kestrolan.data_sync_files(ini, items, Format.EXTENDED_ITEMS)
    (scale,) = result.report.scales
    assert not result.ok
    assert scale.ledger_unusable and "ledgerFolder" in scale.ledger_unusable

"""The Python binding against libkestrolan.so, the stand-in communication library and
simulated scales: what each scale journals is what the host asked for."""
import os
import socket
import subprocess
import threading
import time

import pytest

import kestrolan
from conftest import BIN


def body(frame):
    """A register without its two address characters and its "0" padding."""
    return frame[2:].rstrip(b"0")


def test_the_package_found_its_own_library():
    library = kestrolan.load()
    assert os.path.dirname(library._name) == os.path.dirname(kestrolan.__file__)


def test_registers_reach_both_scales_with_address_and_group(farm):
    f = farm()
    result = kestrolan.registers_send(f.scales(), ["X4..LONG TEXT", "L1LINE"])
    assert result.ok and result.failed == []
    for scale, (address, group) in enumerate([(b"01", b"10"), (b"02", b"20")]):
        frames = f.journal(scale)
        assert [fr[:2] for fr in frames] == [address, address]
        # The group replaces the two characters after "X4"; nothing is inserted.
        assert body(frames[0]) == b"X4" + group + b"LONG TEXT"
        assert body(frames[1]) == b"L1LINE"
        assert all(len(fr) == 130 for fr in frames)


def test_items_with_a_long_text_arrive_in_the_code_page(farm):
    f = farm()
    long_text = "Curado 18 meses, ñ incluida. " * 10  # 290 characters: three text registers
    items = [kestrolan.ExtendedItem(2001, "M", amount=18.5, description="JAMÓN",
                                    date_text="25/12/2024", long_text=long_text)]
    assert kestrolan.items_send2(f.scales(), items).ok
    for scale in (0, 1):
        frames = f.journal(scale)
        assert frames[0][2:5] == b"AGM" and b"JAM\xd3N" in frames[0]
        texts = frames[1:]
        assert len(texts) == 3 and all(fr[2:4] == b"X4" for fr in texts)
        # Each text register carries 116 bytes of the text; the last closes it with ESC.
        joined = b"".join(fr[14:] for fr in texts)
        assert joined.split(b"\x1b")[0] == long_text.encode("cp1252")


def test_item_fields_are_cut_and_signed_as_the_scale_receives_them(farm):
    f = farm()
    items = [kestrolan.Item(1001, 1, -2.35, "A DESCRIPTION LONGER THAN TWENTY", 1, 1,
                            "25/12/2024")]
    assert kestrolan.items_send(f.scales()[:1], items).ok
    frame = f.journal(0)[0]
    # The sign takes one of the seven amount digits; 20 bytes of the description are sent.
    assert frame[2:14] == b"AGM001001001" and frame[14:21] == b"-000235"
    assert frame[21:41] == b"A DESCRIPTION LONGER"


def test_a_text_outside_the_code_page_is_refused_before_anything_is_sent():
    with pytest.raises(UnicodeEncodeError):
        kestrolan.registers_send([kestrolan.Scale("127.0.0.1")], ["L1Łódź"])


def test_an_image_arrives_with_the_scale_address_in_every_complete_block(farm):
    f = farm()
    data = bytes(range(256)) * 3  # 768 bytes: two chunks, five complete blocks
    result = kestrolan.image_send(f.scales(), data)
    assert (result.code, result.text, result.accepted) == (0, "OK", [768, 768])
    for scale, address in ((0, b"01"), (1, b"02")):
        received = b"".join(f.journal(scale))
        assert len(received) == len(data)
        expected = bytearray(data)
        for block in range(len(data) // 130):
            expected[block * 130:block * 130 + 2] = address
        assert received == bytes(expected)


def test_a_configured_send_reads_its_files_and_names_a_failed_scale(farm, tmp_path,
                                                                    monkeypatch):
    f = farm()
    (a, rx, tx, _), (b, rx2, tx2, _) = f.endpoints
    ini = "[config]\nscales=3\n"
    for n, (address, r, t, master) in enumerate([(a, rx, tx, 1), (b, rx2, tx2, 2),
                                                 ("127.0.0.173", 1, 1, 100)], 1):
        ini += "[scale%02d]\nMasterAddress=%d\nIpAddress=%s\nRxPort=%d\nTxPort=%d\nGroup=5\n" % (
            n, master, address, r, t)
    (tmp_path / "kestrolanScales.ini").write_text(ini)
    (tmp_path / "kestrolanItems2.txt").write_bytes(
        "A|2002|1|3.25|ACEITUNAS|RELLENAS|1|1|0|0|0|0|01/12/2024|01/12/2025|0.35|LOTE|0|0|0|"
        "Rellenas de anchoa.\n".encode("cp1252"))
    monkeypatch.chdir(tmp_path)
    result = kestrolan.data_send3(str(tmp_path) + "/")
    # A scale whose address is outside 0 to 99 is never contacted and is named as failed.
    assert result.failed == ["127.0.0.173"]
    assert (tmp_path / "kestrolanResults.txt").read_bytes() == b"127.0.0.173\r\n"
    for scale, address in ((0, b"01"), (1, b"02")):
        frames = f.journal(scale)
        assert [fr[:6] for fr in frames] == [address + b"AGA0", address + b"X405"]


def free_port(address):
    with socket.socket() as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def start_sender(tmp_path, address, port, registers, *options):
    path = tmp_path / "registers.txt"
    path.write_bytes(b"".join(r + b"\n" for r in registers))
    return subprocess.Popen([os.path.join(BIN, "scalesim"), "send", "--to",
                             "%s:%d" % (address, port), "--file", str(path), "--wait", "10"]
                            + list(options))


def test_receive_with_ack_then_the_end_of_the_sender(tmp_path):
    address = "127.0.0.174"
    port = free_port(address)
    registers = [b"01PLU%03d" % i + bytes([0xD1]) * 10 for i in range(3)]
    sender = start_sender(tmp_path, address, port, registers, "--ack")
    receiver = kestrolan.Receiver(port, address, connect_seconds=10, read_seconds=10, ack=True)
    received = [receiver.read() for _ in registers]
    assert receiver.socket > 0
    assert received == [r.ljust(130, b"0") for r in registers]
    # The sender waited for an ACK after each register; once it is gone the read fails.
    with pytest.raises(kestrolan.ReceptionError) as error:
        receiver.read()
    assert error.value.code == -9 and receiver.socket == 0
    assert sender.wait(10) == 0


def test_cancel_from_another_thread_ends_a_read_that_waits(tmp_path):
    address = "127.0.0.175"
    port = free_port(address)
    sender = start_sender(tmp_path, address, port, [], "--pause", "10")
    receiver = kestrolan.Receiver(port, address, connect_seconds=10, read_seconds=0)
    outcome = []

    def read():
        try:
            outcome.append(receiver.read())
        except kestrolan.ReceptionError as e:
            outcome.append(e.code)

    reader = threading.Thread(target=read)
    reader.start()
    limit = time.monotonic() + 10
    while receiver.socket == 0 and time.monotonic() < limit:
        time.sleep(0.005)
    assert receiver.socket > 0, "the server never opened"
    time.sleep(0.1)
    receiver.cancel()
    reader.join(10)
    assert not reader.is_alive()
    # The read ended without a register, and the library closed the server.
    assert len(outcome) == 1 and not isinstance(outcome[0], bytes)
    assert receiver.socket == 0
    sender.kill()
    sender.wait()

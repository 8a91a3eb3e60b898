"""Receiving registers from a scale."""
import ctypes
from typing import Iterator, Optional

from .errors import CancelError, ReceptionError
from .fields import INT32, check_integer, encode_path
from .native import load

REGISTER_SIZE = 130


class Receiver:
    """Receives registers from a scale, one per read(), on one server socket.

    The arguments are those the stand-in communication library reads (the header's a3 to a8).
    With ack=True the reads use ReadRegisterEx, which turns the acknowledgement on for every
    later read of the process. cancel() may be called from another thread while read() waits;
    a reception may also run while a send job runs on another thread.
    """

    def __init__(self, port: int, listen_address: Optional[str] = "127.0.0.1",
                 sender_address: Optional[str] = None, connect_seconds: int = 30,
                 read_seconds: int = 10, log_path: str = "", ack: bool = False):
        self._listen = ctypes.create_string_buffer(
            encode_path("listen_address", listen_address)) if listen_address else None
        self._sender = ctypes.create_string_buffer(
            encode_path("sender_address", sender_address)) if sender_address else None
        self.port = check_integer("port", port, INT32)
        self.connect_seconds = check_integer("connect_seconds", connect_seconds, INT32)
        self.read_seconds = check_integer("read_seconds", read_seconds, INT32)
        self._log = encode_path("log_path", log_path)
        self.ack = ack
        self._socket = ctypes.c_int32(0)
        self._buffer = (ctypes.c_uint8 * REGISTER_SIZE)()

    @property
    def socket(self) -> int:
        return self._socket.value

    @staticmethod
    def _address(text: Optional[ctypes.Array]) -> int:  # type: ignore[type-arg]
        return ctypes.addressof(text) if text is not None else 0

    def read(self) -> Optional[bytes]:
        """One register (130 bytes), or None when nothing was received (the server is then
        closed; the next read opens it again). Other codes raise ReceptionError."""
        lib = load()
        function = lib.ReadRegisterEx if self.ack else lib.ReadRegister
        code = function(ctypes.byref(self._socket), self._buffer, self._address(self._listen),
                        self.port, self._address(self._sender), self.connect_seconds,
                        self.read_seconds, self._log)
        if code == 1:
            return bytes(self._buffer)
        if code == 0:
            return None
        raise ReceptionError(code)

    def __iter__(self) -> Iterator[bytes]:
        while True:
            register = self.read()
            if register is None:
                return
            yield register

    def cancel(self) -> None:
        """Asks a read() waiting on another thread to stop."""
        code = load().CancelReadRegister(ctypes.byref(self._socket), self._log)
        if code != 31:
            raise CancelError(code)

"""Decoder sessions and their device configuration. With a library that lacks the exports, the
calls raise NotAvailableError."""
from __future__ import annotations

import ctypes
import warnings

from .api import Library, _buffer, _check_port, _check_text, _ok, _raise_last, require


class Decoder:
    """A decoder session (ZOVRA_LoginDec ... ZOVRA_LogoutDec), its connection kept open. One
    dropped without close() is closed when it is collected, with a ResourceWarning."""

    def __init__(self, address: str, port: int, user: str, password: str, *, library: Library | None = None):
        self.logged_in = False
        require("ZOVRA_LoginDec", "ZOVRA_LogoutDec", "ZOVRA_GetDeviceConfig", "ZOVRA_SetDeviceConfig")
        raw = [_check_text(name, value) for name, value in (("address", address), ("user", user),
                                                             ("password", password))]
        _check_port("port", port)
        self.library = library or Library.current()
        self.native = self.library.native
        h = self.native.ZOVRA_LoginDec(raw[0], port, raw[1], raw[2], None)
        if h < 0:
            _raise_last("ZOVRA_LoginDec")
        self.handle = int(h)
        self.logged_in = True

    def get_config(self, command: int = 0, *, max_size: int = 4096) -> bytes:
        """The device configuration block of command (at most max_size bytes)."""
        buf = ctypes.create_string_buffer(max_size)
        got = ctypes.c_uint32()
        _ok(self.native.ZOVRA_GetDeviceConfig(self.handle, command, 0, buf, max_size, ctypes.byref(got)),
            "ZOVRA_GetDeviceConfig")
        return buf.raw[:got.value]

    def set_config(self, command: int, data: bytes = b"") -> None:
        """Sends a configuration command with its data."""
        buf, size = _buffer(data)
        _ok(self.native.ZOVRA_SetDeviceConfig(self.handle, command, 0, buf, size), "ZOVRA_SetDeviceConfig")

    def close(self) -> None:
        """Logs out of the decoder (ZOVRA_LogoutDec)."""
        if self.logged_in and self.library.is_open:
            self.logged_in = False
            _ok(self.native.ZOVRA_LogoutDec(self.handle), "ZOVRA_LogoutDec")
        self.logged_in = False

    def __del__(self) -> None:
        if not getattr(self, "logged_in", False):
            return
        try:
            if self.library.is_open:
                warnings.warn(f"decoder session {self.handle} was never closed; closing it now", ResourceWarning,
                              source=self)
                self.close()
        except Exception:  # at interpreter exit the library may be half gone
            pass

    def __enter__(self) -> "Decoder":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


__all__ = ["Decoder"]

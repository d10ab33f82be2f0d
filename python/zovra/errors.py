"""Exceptions: every failure of the library is a zovra.Error carrying the code and its name."""
from __future__ import annotations

from . import _native


def code_name(code: int, family: str = "ERR") -> str:
    """The header's name of a code of a family ("ERR" last-error codes, also "DEC"; "FD"
    face-database results; "PIC" picture results; "EXCEPTION" events)."""
    families = ("ERR", "DEC") if family == "ERR" else (family,)
    for f in families:
        name = _native.CODES.get(f, {}).get(code)
        if name:
            return name
    return f"code {code}"


class Error(Exception):
    """A failed library call. code is the library's code (the last-error code, or the call's own
    result for the face-database and picture codes), name its name in zovra.h, function the
    export that failed."""

    def __init__(self, code: int, name: str, function: str, message: str | None = None):
        self.code = code
        self.name = name
        self.function = function
        doc = _native.CODE_DOCS.get(name, "")
        text = message or f"{function} failed: {name} ({code})" + (f": {doc}" if doc else "")
        super().__init__(text)


class InvalidParamError(Error):
    """ZOVRA_ERR_INVALID_PARAM: an argument was refused."""


class OutOfMemoryError(Error):
    """ZOVRA_ERR_NO_MEMORY."""


class LoginRefusedError(Error):
    """The camera refused the login (ZOVRA_ERR_LOGIN_RESULT_1 or _2)."""


class NotInitialisedError(Error):
    """ZOVRA_ERR_NOT_INIT: no zovra.Library is open (or the call needs a channel that is not)."""


class InvalidHandleError(Error):
    """ZOVRA_ERR_INVALID_HANDLE: the session or channel no longer exists."""


class NetworkError(Error):
    """A socket, send, receive or wait failure."""


class ConnectError(NetworkError):
    """ZOVRA_ERR_CONNECT: no connection within the time-out (also a refused one)."""


class AudioRefusedError(Error):
    """ZOVRA_ERR_AUDIO_REFUSED."""


class DecoderError(Error):
    """A decoder-session failure (ZOVRA_ERR_DEVICE_TYPE, ZOVRA_ERR_NO_CONFIG, ZOVRA_DEC_*)."""


class FaceDbError(Error):
    """A face-database export returned one of the ZOVRA_FD_* codes (code is that result)."""


class PictureError(Error):
    """ZOVRA_CapturePicture returned one of the ZOVRA_PIC_* codes."""


class CallbackContextError(Error):
    """A channel (or the library, or a session) was asked to stop from inside one of its own
    callbacks; the stop waits for that very thread, so it is refused and the channel goes on."""


_BY_NAME = {
    "ZOVRA_ERR_INVALID_PARAM": InvalidParamError,
    "ZOVRA_ERR_NO_MEMORY": OutOfMemoryError,
    "ZOVRA_ERR_LOGIN_RESULT_1": LoginRefusedError,
    "ZOVRA_ERR_LOGIN_RESULT_2": LoginRefusedError,
    "ZOVRA_ERR_NOT_INIT": NotInitialisedError,
    "ZOVRA_ERR_INVALID_HANDLE": InvalidHandleError,
    "ZOVRA_ERR_CONNECT": ConnectError,
    "ZOVRA_ERR_AUDIO_REFUSED": AudioRefusedError,
    "ZOVRA_ERR_DEVICE_TYPE": DecoderError,
    "ZOVRA_ERR_NO_CONFIG": DecoderError,
}
for _name in ("SOCKET", "SEND", "RECV", "SOCKET_MODE", "WAIT", "SOCKET_STATE", "SOCKET_RESTORE"):
    _BY_NAME["ZOVRA_ERR_" + _name] = NetworkError


def error_for(code: int, function: str, family: str = "ERR", message: str | None = None) -> Error:
    """The Error subclass for a code of a family."""
    name = code_name(code, family)
    if family == "FD":
        cls: type[Error] = FaceDbError
    elif family == "PIC":
        cls = PictureError
    elif name.startswith("ZOVRA_DEC_"):
        cls = DecoderError
    else:
        cls = _BY_NAME.get(name, Error)
    return cls(code, name, function, message)

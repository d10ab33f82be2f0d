"""Exceptions: every failure of the library is a zovra.Error carrying the code and its name.

One situation raises one exception class whichever call met it: a face-database or picture call
that fails for a reason the other calls share raises a class derived from both its family
(FaceDbError, PictureError) and the meaning (InvalidHandleError, ConnectError, ...), so
`except zovra.InvalidHandleError` catches a closed camera in every call."""
from __future__ import annotations

import enum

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


def _members(*families: str) -> dict[str, int]:
    return {name[len("ZOVRA_"):]: code for f in families for code, name in sorted(_native.CODES.get(f, {}).items())}


ErrorCode = enum.IntEnum("ErrorCode", _members("ERR", "DEC"), module=__name__)  # type: ignore[misc]
ErrorCode.__doc__ = "The last-error codes of zovra.h (ZOVRA_ERR_*, ZOVRA_DEC_*), without the ZOVRA_ prefix."
FaceDbCode = enum.IntEnum("FaceDbCode", _members("FD"), module=__name__)  # type: ignore[misc]
FaceDbCode.__doc__ = "The face-database results of zovra.h (ZOVRA_FD_*), without the ZOVRA_ prefix."
PictureCode = enum.IntEnum("PictureCode", _members("PIC"), module=__name__)  # type: ignore[misc]
PictureCode.__doc__ = "The picture results of zovra.h (ZOVRA_PIC_*), without the ZOVRA_ prefix."


class Error(Exception):
    """A failed library call. code is the library's code (the last-error code, or the call's own
    result for the face-database and picture codes; 0 when the library set none), name its name
    in zovra.h, function the export (or method) that failed."""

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


class LoginFailedError(Error):
    """The camera did not accept the login. Raised as such (code 0) when the reply was not one
    the library gives a code for (another packet type or result); LoginRefusedError for the
    refusals with a code."""


class LoginRefusedError(LoginFailedError):
    """The camera refused the login (ZOVRA_ERR_LOGIN_RESULT_1 or _2)."""


class NotInitialisedError(Error):
    """ZOVRA_ERR_NOT_INIT: no zovra.Library is open (or the call needs a channel that is not)."""


class InvalidHandleError(Error):
    """ZOVRA_ERR_INVALID_HANDLE: the session or channel no longer exists (also a closed Camera)."""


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
    """ZOVRA_CapturePicture returned one of the ZOVRA_PIC_* codes, or its reply was no JPEG."""


class NotAPictureError(PictureError):
    """The camera's web server answered with something other than a JPEG: a reply without a
    length (ZOVRA_PIC_NO_LENGTH) or data without the JPEG start (code 0). A refused web login
    answers so: the picture is fetched with the session's user name and password."""


class CallbackContextError(Error):
    """A channel (or the library, or a session) was asked to stop from inside one of its own
    callbacks; the stop waits for that very thread, so it is refused and the channel goes on."""


# A family's code that means what a last-error code means: raised as both.
class FaceDbNotInitialisedError(FaceDbError, NotInitialisedError):
    """ZOVRA_FD_NOT_INIT: the library is not initialised."""


class FaceDbInvalidHandleError(FaceDbError, InvalidHandleError):
    """ZOVRA_FD_INVALID_HANDLE: no session under the handle (or no import connection open)."""


class FaceDbInvalidParamError(FaceDbError, InvalidParamError):
    """ZOVRA_FD_INVALID_PARAM."""


class FaceDbOutOfMemoryError(FaceDbError, OutOfMemoryError):
    """ZOVRA_FD_NO_MEMORY."""


class FaceDbConnectError(FaceDbError, ConnectError):
    """ZOVRA_FD_CONNECT: the face-database connection could not be made."""


class FaceDbNetworkError(FaceDbError, NetworkError):
    """ZOVRA_FD_SEND or ZOVRA_FD_RECV."""


class FaceDbLoginError(FaceDbError, LoginFailedError):
    """ZOVRA_FD_LOGIN: the login on the face-database connection failed."""


class PictureConnectError(PictureError, ConnectError):
    """ZOVRA_PIC_CONNECT."""


class PictureNetworkError(PictureError, NetworkError):
    """ZOVRA_PIC_SEND: the request could not be sent, or no reply came within the time-out."""


_BY_NAME: dict[str, type[Error]] = {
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
    "ZOVRA_FD_NOT_INIT": FaceDbNotInitialisedError,
    "ZOVRA_FD_INVALID_HANDLE": FaceDbInvalidHandleError,
    "ZOVRA_FD_INVALID_PARAM": FaceDbInvalidParamError,
    "ZOVRA_FD_NO_MEMORY": FaceDbOutOfMemoryError,
    "ZOVRA_FD_CONNECT": FaceDbConnectError,
    "ZOVRA_FD_SEND": FaceDbNetworkError,
    "ZOVRA_FD_RECV": FaceDbNetworkError,
    "ZOVRA_FD_LOGIN": FaceDbLoginError,
    "ZOVRA_PIC_CONNECT": PictureConnectError,
    "ZOVRA_PIC_SEND": PictureNetworkError,
    "ZOVRA_PIC_NO_LENGTH": NotAPictureError,
}
for _name in ("SOCKET", "SEND", "RECV", "SOCKET_MODE", "WAIT", "SOCKET_STATE", "SOCKET_RESTORE"):
    _BY_NAME["ZOVRA_ERR_" + _name] = NetworkError

# Why a call failed when the library set no code for it (zovra.h names these cases).
_WITHOUT_CODE: dict[str, tuple[type[Error], str]] = {
    "ZOVRA_Login": (LoginFailedError, "the camera refused the login with an unexpected reply"),
    "ZOVRA_LoginDec": (LoginFailedError, "the decoder refused the login with an unexpected reply"),
}


def error_for(code: int, function: str, family: str = "ERR", message: str | None = None) -> Error:
    """The Error subclass for a code of a family; for code 0 of the "ERR" family (a failure that
    set no code) the error the call's documentation gives for that case."""
    if family == "ERR" and code == 0:
        cls, reason = _WITHOUT_CODE.get(function, (Error, "the library gave no reason"))
        return cls(0, "no code", function, message or f"{function} failed (no code): {reason}")
    name = code_name(code, family)
    found = _BY_NAME.get(name)
    if found is not None:
        cls = found
    elif family == "FD":
        cls = FaceDbError
    elif family == "PIC":
        cls = PictureError
    elif name.startswith("ZOVRA_DEC_"):
        cls = DecoderError
    else:
        cls = Error
    return cls(code, name, function, message)

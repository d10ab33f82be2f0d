"""The Pythonic layer: the library, camera sessions and their channels."""
from __future__ import annotations

import array
import contextlib
import ctypes
import dataclasses
import enum
import os
import struct
import threading
import time
import warnings
from pathlib import Path
from typing import TYPE_CHECKING, Any, Callable, ContextManager, Iterator, List, Mapping, Sequence

from . import _loader, _native as n
from ._channel import Channel, ConnectionEvent, ConnectionLost, QueueChannel, Reconnected, _Enter, active_channels, log
from .errors import (CallbackContextError, Error, InvalidHandleError, NotAPictureError, NotInitialisedError,
                     error_for)

if TYPE_CHECKING:
    from .audio import AudioSend, Talk
    from .events import AlarmPush, AlarmPushEvent
    from .media import Download, JpegView, Playback, PlaybackUnit

Rect = tuple[float, float, float, float]


class NotAvailableError(Error, NotImplementedError):
    """The loaded library (or this binding of it) lacks an export the call needs."""


def require(*exports: str) -> None:
    """Raises NotAvailableError when the loaded library lacks one of the exports."""
    missing = [e for e in exports if e not in n.EXPORTS]
    if missing:
        raise NotAvailableError(-1, "not available", missing[0],
                                f"{', '.join(missing)}: not in this version of the library")


def _raise_last(function: str) -> None:
    """Raises the error of the export that just failed on this thread (its own code: another
    thread's failure in between does not count; 0 when the failure set none)."""
    lib = _loader.load()
    raise error_for(lib.ZOVRA_GetLastErrorOfThread(), function)


# ---------------------------------------------------------------------------------------------
# argument checks: ctypes would wrap out-of-range numbers silently or fail with its own errors


def _check_int(name: str, value: object, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{name} must be from {low} to {high}, not {value}")
    return value


def _check_port(name: str, value: object) -> int:
    return _check_int(name, value, 1, 65535)


def _check_text(name: str, value: object) -> bytes:
    """Text for the library: str without NUL characters, as UTF-8."""
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a str, not {type(value).__name__}")
    if "\0" in value:
        raise ValueError(f"{name} must not contain NUL characters")
    return value.encode("utf-8")


def _connect_timeout_ms(name: str, value: object) -> int:
    """Seconds (int or float, above 0, at most 60) as milliseconds for the library."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{name} must be a number of seconds, not {type(value).__name__}")
    if not 0 < value <= 60:
        raise ValueError(f"{name} must be above 0 and at most 60 seconds, not {value}")
    return max(1, round(value * 1000))


def _ok(result: bool, function: str) -> None:
    if not result:
        _raise_last(function)


def _fd(result: int, function: str) -> int:
    """A face-database result: 0 or more, or a ZOVRA_FD_* code raised as FaceDbError."""
    if result < 0:
        raise error_for(result, function, "FD")
    return result


def _buffer(data: bytes | bytearray | memoryview | None) -> tuple[Any, int]:
    """Something ctypes passes as a const byte pointer, and its length."""
    if data is None:
        return None, 0
    if isinstance(data, bytes):
        return data, len(data)
    b = bytes(data)
    return b, len(b)


# ---------------------------------------------------------------------------------------------
# records handed to the application


class ExceptionCode(enum.IntEnum):
    """The exception events of live streams and alarm pushes (ZOVRA_EXCEPTION_*)."""
    RESUMED = n.ZOVRA_EXCEPTION_RESUMED
    STATUS_1 = n.ZOVRA_EXCEPTION_STATUS_1
    DISCONNECTED = n.ZOVRA_EXCEPTION_DISCONNECTED
    CLOSED = n.ZOVRA_EXCEPTION_CLOSED
    LOGIN_FAILED = n.ZOVRA_EXCEPTION_LOGIN_FAILED


_EXCEPTION_REASONS = {
    n.ZOVRA_EXCEPTION_STATUS_1: "the camera sent stream status 1",
    n.ZOVRA_EXCEPTION_DISCONNECTED: "the connection failed, broke or fell silent",
    n.ZOVRA_EXCEPTION_CLOSED: "the camera closed the connection",
    n.ZOVRA_EXCEPTION_LOGIN_FAILED: "the camera refused the login (or sent alarm data of the wrong length)",
}


@dataclasses.dataclass(frozen=True)
class ExceptionEvent:
    """An exception event of a live stream or alarm push (ZOVRA_EXCEPTION_*)."""
    login_handle: int
    stream_handle: int
    event: int

    @property
    def name(self) -> str:
        """The event's name in zovra.h."""
        return n.CODES["EXCEPTION"].get(self.event, f"event {self.event}")

    def connection_event(self, handle: int) -> ConnectionEvent:
        """The event as the channel's ConnectionLost or Reconnected."""
        if self.event == n.ZOVRA_EXCEPTION_RESUMED:
            return Reconnected(handle, self.event)
        return ConnectionLost(handle, self.event, _EXCEPTION_REASONS.get(self.event, self.name))


@dataclasses.dataclass(frozen=True)
class Face:
    """One face of a push result: box in fractions of the 1920 x 1080 image, the camera's track
    id and the body temperature in deg C (0 when the face got none in this frame)."""
    left: float
    top: float
    width: float
    height: float
    face_id: int
    temperature: float


@dataclasses.dataclass(frozen=True)
class PushResult:
    """The faces of one face-position frame (possibly none)."""
    handle: int
    faces: tuple[Face, ...]
    received: float  # time.monotonic() when it arrived

    def fevers(self, threshold: float) -> list[Face]:
        """The faces at or above threshold deg C."""
        return [f for f in self.faces if f.temperature >= threshold]


@dataclasses.dataclass(frozen=True)
class ThermalFrame:
    """A copy of a push's thermal frame: height rows of width values, each in 1/16 K. The thermal
    view sits vertical_offset (a fraction of the visible image's height) below the visible image."""
    width: int
    height: int
    values: array.array[int]
    vertical_offset: float

    def celsius(self, x: int, y: int) -> float:
        """The temperature at column x, row y, in deg C."""
        return self.values[y * self.width + x] / 16 - 273.15


@dataclasses.dataclass(frozen=True)
class MaskMessage:
    """A mask-stream message (code 0) or a status text (code -1000, GBK bytes)."""
    handle: int
    code: int
    data: bytes


class PushMode(enum.IntEnum):
    """How a push turns the hottest pixel of a face into a body temperature."""
    COMPENSATED = 0  #: readings below raw_threshold are compensated
    BLACKBODY = 1  #: corrected against a reference blackbody of known temperature in view
    RAW = 2  #: the measurement as it is


_MODES = {"compensated": PushMode.COMPENSATED, "blackbody": PushMode.BLACKBODY, "raw": PushMode.RAW}


@dataclasses.dataclass
class PushConfig:
    """The screening configuration (ZOVRA_FaceTempConfig); rectangles are (left, top, right,
    bottom) fractions of the 1920 x 1080 image.

    mode: a PushMode, its name ("compensated", "blackbody", "raw") or number.
    raw_threshold: deg C, mode COMPENSATED only: a face measured at or above it is reported as
        measured, one below is compensated. It is not a fever threshold (PushResult.fevers()
        is for that) and the other modes ignore it.
    lock_samples: mode BLACKBODY only: readings collected per face before its value locks
        (negative: never).
    blackbody_temp: mode BLACKBODY only: the true temperature of the reference blackbody (deg C).
    blackbody_rect: mode BLACKBODY only: where the blackbody is, fractions of the thermal matrix.
    region: only faces whose box centre lies in it get a temperature (None: the whole image).
    min_face, max_face: (width, height) fractions of the visible image; smaller or larger faces
        get none (None: no limit on that side; either one switches the size filter on)."""
    mode: PushMode | str | int = PushMode.RAW
    raw_threshold: float = 37.5
    lock_samples: int = 5
    blackbody_temp: float = 0.0
    blackbody_rect: Rect = (0.0, 0.0, 0.0, 0.0)
    region: Rect | None = None
    min_face: tuple[float, float] | None = None
    max_face: tuple[float, float] | None = None

    def native(self) -> n.ZOVRA_FaceTempConfig:
        """The configuration as the library's structure (ValueError for an unknown mode)."""
        c = n.ZOVRA_FaceTempConfig()
        mode = _MODES.get(self.mode, self.mode) if isinstance(self.mode, str) else self.mode
        if isinstance(mode, bool) or not isinstance(mode, int):
            raise ValueError(f"unknown push mode {self.mode!r} (compensated, blackbody, raw)")
        c.Mode = mode
        c.RawThreshold = self.raw_threshold
        c.LockSamples = self.lock_samples
        c.BlackbodyTemp = self.blackbody_temp
        c.BlackbodyRect = n.ZOVRA_FaceTempRect(*self.blackbody_rect)
        if self.region is not None:
            c.RegionEnable = 1
            c.Region = n.ZOVRA_FaceTempRect(*self.region)
        if self.min_face is not None or self.max_face is not None:
            c.SizeFilterEnable = 1
            lo = self.min_face or (0.0, 0.0)
            hi = self.max_face or (1.0, 1.0)
            c.MinFace = n.ZOVRA_FaceTempRect(0.0, 0.0, lo[0], lo[1])
            c.MaxFace = n.ZOVRA_FaceTempRect(0.0, 0.0, hi[0], hi[1])
        return c


class FrameKind(str, enum.Enum):
    """What a live-stream Frame holds (compares equal to its text: kind == "video")."""
    HEADER = "header"
    VIDEO = "video"
    AUDIO = "audio"

    def __str__(self) -> str:
        return self.value


@dataclasses.dataclass(frozen=True)
class FrameInfo:
    """The ZOVRA_FrameInfo of a raw-data frame, field by field (the header's names in
    snake_case: video_word1 is videoWord1)."""
    media_type: int  #: 1 video, 2 audio
    coding: int
    frame_mark: int
    video_byte: int
    video_word1: int
    video_word2: int
    audio_byte: int
    audio_word1: int
    audio_word2: int
    tick_ms: int

    @classmethod
    def from_native(cls, fi: Any) -> "FrameInfo":
        """From a ZOVRA_FrameInfo structure."""
        return cls(fi.mediaType, fi.coding, fi.frameMark, fi.videoByte, fi.videoWord1, fi.videoWord2, fi.audioByte,
                   fi.audioWord1, fi.audioWord2, fi.tickMs)


@dataclasses.dataclass(frozen=True)
class Frame:
    """A live-stream item. kind: FrameKind.HEADER (info holds the ZOVRA_StreamHeader's width,
    height and kind), VIDEO or AUDIO. Real-data streams hand whole packets (INF header
    included), raw-data streams the frame data alone with its ZOVRA_FrameInfo: typed in
    frame_info, and as the header's field names in info."""
    handle: int
    kind: FrameKind | str
    data: bytes
    info: Mapping[str, int]
    frame_info: FrameInfo | None = None


@dataclasses.dataclass(frozen=True)
class SerialData:
    """Data from the camera's serial port: value as the camera sent it, and the bytes."""
    value: int
    data: bytes


@dataclasses.dataclass
class FaceRecord:
    """A face record (ZOVRA_FDInfo). details and extra are the camera's bytes (160 and 64 at
    most); name is a convenience that stores UTF-8 text in details."""
    face_id: int
    details: bytes = b""
    param1: int = 0
    param2: int = 0
    param3: int = 0
    extra: bytes = b""

    @classmethod
    def named(cls, face_id: int, name: str, **kw: Any) -> "FaceRecord":
        """A record whose details hold name as UTF-8 (cut to 159 bytes)."""
        return cls(face_id, name.encode("utf-8")[:159], **kw)

    @property
    def name(self) -> str:
        """details up to the first NUL, as UTF-8 text."""
        return self.details.split(b"\0", 1)[0].decode("utf-8", "replace")

    def native(self) -> n.ZOVRA_FDInfo:
        """The record as the library's structure (ValueError when a field is too long)."""
        _check_int("face_id", self.face_id, 0, 0xFFFFFFFF)
        if len(self.details) > 160 or len(self.extra) > 64:
            raise ValueError("details hold at most 160 bytes, extra at most 64")
        info = n.ZOVRA_FDInfo()
        info.faceId = self.face_id
        info.param1, info.param2, info.param3 = self.param1, self.param2, self.param3
        ctypes.memmove(info.details, self.details, len(self.details))
        ctypes.memmove(info.extra, self.extra, len(self.extra))
        return info

    @classmethod
    def from_wire(cls, raw: bytes) -> "FaceRecord":
        """A record as ZOVRA_GetFDInfo hands it (numbers big-endian)."""
        face_id, details, p1, p2, p3, extra = struct.unpack(">I160s3I64s", raw)
        return cls(face_id, details.rstrip(b"\0"), p1, p2, p3, extra.rstrip(b"\0"))


@dataclasses.dataclass(frozen=True)
class FaceEvent:
    """A face event or the current detection (ZOVRA_FDSnapInfo): snap_id, the camera's 12 data
    bytes, its result, flag and value, and the JPEG snapshot."""
    snap_id: int
    data: bytes
    flag: int
    value: int
    picture: bytes
    result: int = 0

    @classmethod
    def from_native(cls, s: Any, picture: bytes) -> "FaceEvent":
        """From a ZOVRA_FDSnapInfo structure and the picture's bytes."""
        return cls(s.snapId, bytes(s.data), s.flag, s.value, picture, s.result)


@dataclasses.dataclass(frozen=True)
class RecognitionSettings:
    """The camera's recognition settings (the head of ZOVRA_GetFDSnapAndRecInfo's reply):
    result byte, value and the 84 setting bytes as the camera keeps them."""
    result: int
    value: int
    data: bytes


def _text(raw: bytes) -> str:
    return raw.split(b"\0", 1)[0].decode("utf-8", "replace")


@dataclasses.dataclass(frozen=True)
class RecognitionLog:
    """A recognition-log record (168 bytes), which the library passes on unchanged: read as face
    id and time (big-endian, the camera's seconds), then the name (64-byte text), the layout
    camsim serves; raw keeps the whole record for a camera that lays it out otherwise."""
    face_id: int
    time: int
    name: str
    raw: bytes

    @classmethod
    def from_wire(cls, raw: bytes) -> "RecognitionLog":
        """From the record's 168 bytes."""
        face_id, t, name = struct.unpack_from(">II64s", raw)
        return cls(face_id, t, _text(name), raw)


@dataclasses.dataclass(frozen=True)
class SnapshotLog:
    """A snapshot-log record (164 bytes), passed on unchanged by the library: read as the
    picture's name (64-byte text, for Faces.log_picture()), then face id and time (big-endian),
    the layout camsim serves; raw keeps the whole record."""
    picture_name: str
    face_id: int
    time: int
    raw: bytes

    @classmethod
    def from_wire(cls, raw: bytes) -> "SnapshotLog":
        """From the record's 164 bytes."""
        name, face_id, t = struct.unpack_from(">64sII", raw)
        return cls(_text(name), face_id, t, raw)


@dataclasses.dataclass(frozen=True)
class Clip:
    """A recorded clip from a record search."""
    session_name: str
    type: int
    start_time: int
    end_time: int


@dataclasses.dataclass
class ImportReport:
    """What Faces.import_folder() did: the files imported, and those refused with the error."""
    imported: list[str] = dataclasses.field(default_factory=list)
    failed: list[tuple[str, Error]] = dataclasses.field(default_factory=list)


# ---------------------------------------------------------------------------------------------
# the library


class Library:
    """The initialised library (ZOVRA_Init ... ZOVRA_Cleanup); one per process at a time.

        with zovra.Library() as lib:
            with zovra.Camera("127.0.0.2", 8091, "admin", "secret") as cam: ...

    on_exception receives every ZOVRA_EXCEPTION_* event of every live stream and alarm push as
    an ExceptionEvent, on the stream's worker thread.

    Threads: every object may be used from any thread. Start and close the channels of one
    camera from one thread at a time (the library's rule for its objects); reading a channel's
    queue from several threads is safe. Errors always describe the calling thread's own call.
    Callbacks run on the library's worker threads and should return quickly."""

    _current: "Library | None" = None
    _current_lock = threading.Lock()

    def __init__(self, on_exception: Callable[[ExceptionEvent], Any] | None = None,
                 settings: Mapping[str, str] | None = None, *, connect_timeout: float | None = None):
        """on_exception: see the class; settings: ZOVRA_SetSetting names and values applied by
        open(); connect_timeout: seconds, see set_connect_timeout() (None: unchanged)."""
        self.native = _loader.load()
        self._on_exception = on_exception
        self._settings = dict(settings or {})
        if connect_timeout is not None:
            self._settings["ConnectTimeoutMs"] = str(_connect_timeout_ms("connect_timeout", connect_timeout))
        self._channels: set[Channel] = set()
        self._channels_lock = threading.Lock()
        self._exception_cb: Any = None
        self._exception_failure: BaseException | None = None
        self.is_open = False

    @classmethod
    def current(cls) -> "Library":
        """The open Library (NotInitialisedError when none is)."""
        lib = cls._current
        if lib is None or not lib.is_open:
            raise NotInitialisedError(n.ZOVRA_ERR_NOT_INIT, "ZOVRA_ERR_NOT_INIT", "zovra",
                                      "no zovra.Library is open: use `with zovra.Library():` first")
        return lib

    def open(self) -> "Library":
        """Initialises the library (ZOVRA_Init) and applies the settings; the `with` statement
        calls it. InvalidParamError when a Library is open already."""
        with Library._current_lock:
            if Library._current is not None and Library._current.is_open:
                raise error_for(n.ZOVRA_ERR_INVALID_PARAM, "ZOVRA_Init",
                                message="ZOVRA_Init: a zovra.Library is already open in this process")
            for name, value in self._settings.items():
                self.set_setting(name, value)
            if not self.native.ZOVRA_Init():
                code = self.native.ZOVRA_GetLastErrorOfThread()
                if code == n.ZOVRA_ERR_SOCKET:  # counts as initialised; undo it
                    self.native.ZOVRA_Cleanup()
                raise error_for(code, "ZOVRA_Init")
            self.is_open = True
            Library._current = self
        self._exception_cb = n.ZOVRA_ExceptionCallback(self._exception_trampoline)
        _ok(self.native.ZOVRA_SetNetExceptionCallBack(self._exception_cb, None), "ZOVRA_SetNetExceptionCallBack")
        return self

    def close(self) -> None:
        """Stops every channel and session (ZOVRA_Cleanup). Refused from a callback."""
        if not self.is_open:
            return
        if active_channels():
            raise CallbackContextError(n.ZOVRA_ERR_INVALID_PARAM, "ZOVRA_ERR_INVALID_PARAM", "Library.close",
                                       "Library.close: refused inside a callback (the clean-up waits for that thread)")
        ok = self.native.ZOVRA_Cleanup()
        with self._channels_lock:
            channels = list(self._channels)
        for ch in channels:
            ch._detach()
        self.is_open = False
        # An exception of a callback that nobody has seen yet is raised here, not lost.
        pending = [ch._failure for ch in channels if ch._failure is not None]
        with Library._current_lock:
            if Library._current is self:
                Library._current = None
        _ok(ok, "ZOVRA_Cleanup")
        e, self._exception_failure = self._exception_failure, None
        if e is None and pending:
            e = pending[0]
        if e is not None:
            raise e

    def __enter__(self) -> "Library":
        return self.open()

    def __exit__(self, *exc: object) -> None:
        self.close()

    def set_setting(self, name: str, value: str) -> None:
        """One of the credential settings ("CgiUserName", "CgiPassword", "ReaderUserName",
        "ReaderPassword"); works before open() too."""
        _ok(self.native.ZOVRA_SetSetting(_check_text("name", name), _check_text("value", value)), "ZOVRA_SetSetting")

    def set_connect_timeout(self, seconds: float) -> None:
        """How long logins (Camera, Decoder) and the talk and audio-send channels wait for their
        connection: above 0 and at most 60 s, 2 s unless set. Process-wide: it stays for later
        Library objects too; works before open()."""
        self.set_setting("ConnectTimeoutMs", str(_connect_timeout_ms("seconds", seconds)))

    @property
    def last_error(self) -> int:
        """The last-error code the calling thread's most recent library call set (0: none)."""
        return int(self.native.ZOVRA_GetLastErrorOfThread())

    def camera(self, address: str, port: int = 8091, user: str = "admin", password: str = "",
               **kw: Any) -> "Camera":
        """Logs in to a camera of this library: Camera(address, port, user, password, ...)."""
        return Camera(address, port, user, password, library=self, **kw)

    # channel bookkeeping
    def _adopt(self, ch: Channel) -> None:
        with self._channels_lock:
            self._channels.add(ch)

    def _forget(self, ch: Channel) -> None:
        with self._channels_lock:
            self._channels.discard(ch)

    def _find(self, cls: type, handle: int) -> Channel | None:
        with self._channels_lock:
            return next((c for c in self._channels if isinstance(c, cls) and c.handle == handle), None)

    def _exception_trampoline(self, login: int, stream: int, event: int, _user: Any) -> None:
        ev = ExceptionEvent(login, stream, event)
        # Live streams report their login and stream handle, alarm pushes -1 and the push handle.
        cls = EXCEPTION_CHANNELS.get("alarm push" if login == -1 else "live stream")
        target = self._find(cls, stream) if cls is not None and stream != -1 else None
        try:
            if target is not None:
                target._exception(ev)
            if self._on_exception is not None:
                inside: ContextManager[None] = contextlib.nullcontext()
                if target is not None:
                    inside = _Enter(target)
                with inside:
                    self._on_exception(ev)
        except BaseException as e:
            log.error("exception in the exception callback", exc_info=(type(e), e, e.__traceback__))
            if self._exception_failure is None:
                self._exception_failure = e


# Channel classes the exception events are routed to, by the kind of source.
EXCEPTION_CHANNELS: dict[str, type] = {}


# ---------------------------------------------------------------------------------------------
# camera sessions


class Camera:
    """A device session (ZOVRA_Login ... ZOVRA_Logout) with its channels; a context manager.

    faces: the face database; ptz: pan, tilt and zoom; push(), live(), serial(), records(),
    snapshot() open or use the session's channels. The login blocks up to the connect time-out
    (2 s unless Library.set_connect_timeout() says otherwise) for the connection and 2 s each for
    the request and the reply (AsyncCamera does it off the event loop). A Camera dropped without close() is closed when it is collected, with a
    ResourceWarning."""

    def __init__(self, address: str, port: int = 8091, user: str = "admin", password: str = "", *,
                 flag: int = 0, library: Library | None = None):
        self.logged_in = False
        raw_address = _check_text("address", address)
        _check_port("port", port)
        raw_user, raw_password = _check_text("user", user), _check_text("password", password)
        _check_int("flag", flag, 0, 255)
        self.library = library or Library.current()
        self.native = self.library.native
        self.address = address
        self.port = port
        h = self.native.ZOVRA_Login(raw_address, port, raw_user, raw_password, flag)
        if h < 0:
            _raise_last("ZOVRA_Login")
        self.handle = int(h)
        self.faces = Faces(self)
        self.ptz = Ptz(self)
        self.logged_in = True

    def __enter__(self) -> "Camera":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        if not getattr(self, "logged_in", False):
            return
        try:
            if self.library.is_open:
                warnings.warn(f"{self!r} was never closed; closing it now", ResourceWarning, source=self)
                self.close()
        except Exception:  # at interpreter exit the library may be half gone
            pass

    def _alive(self, what: str) -> None:
        """Raises the one error for a call on a closed camera or a closed library."""
        if not self.library.is_open:
            raise NotInitialisedError(n.ZOVRA_ERR_NOT_INIT, "ZOVRA_ERR_NOT_INIT", what,
                                      f"{what}: the zovra.Library is closed")
        if not self.logged_in:
            raise InvalidHandleError(n.ZOVRA_ERR_INVALID_HANDLE, "ZOVRA_ERR_INVALID_HANDLE", what,
                                     f"{what}: the camera is closed")

    def channels(self) -> list[Channel]:
        """The open channels started through this camera."""
        with self.library._channels_lock:
            return [ch for ch in self.library._channels if getattr(ch, "camera", None) is self and not ch.closed]

    def close(self) -> None:
        """Closes every channel opened through the camera (push, live streams, alarm push,
        serial channel, face events, talk, audio send, downloads, playback, JPEG view), then
        logs out, which also ends the face-database connections and the PTZ worker. Refused
        (CallbackContextError) from a callback of one of those channels. Raises the first error
        a channel's close raised (after closing the rest)."""
        if not self.logged_in or not self.library.is_open:
            self.logged_in = False
            return
        mine = self.channels()
        for ch in active_channels():
            if ch in mine:
                raise CallbackContextError(n.ZOVRA_ERR_INVALID_PARAM, "ZOVRA_ERR_INVALID_PARAM", "Camera.close",
                                           f"Camera.close: refused inside a callback of the camera's own {ch.kind} "
                                           "(closing it waits for that thread)")
        first: BaseException | None = None
        for ch in mine:
            try:
                ch.close()
            except BaseException as e:
                first = first or e
        ok = self.native.ZOVRA_Logout(self.handle)
        code = self.native.ZOVRA_GetLastErrorOfThread()
        self.logged_in = False
        for ch in self.channels():  # a channel whose close failed is gone with the session anyway
            if isinstance(ch, (SerialChannel, FaceEvents)):
                ch._detach()
        if not ok:
            raise error_for(code, "ZOVRA_Logout")
        if first is not None:
            raise first

    logout = close

    def push(self, config: PushConfig | n.ZOVRA_FaceTempConfig | None = None, *,
             on_result: Callable[[PushResult], Any] | None = None,
             on_mask: Callable[[MaskMessage], Any] | None = None,
             on_connection: Callable[[ConnectionEvent], Any] | None = None, queue_size: int = 256) -> "Push":
        """Starts the face-and-temperature push. Without on_result the results queue up for
        results(), get() and `async for`. Its connection state (the readers' status reports)
        arrives as ConnectionLost / Reconnected at on_connection or in connection_events()."""
        self._alive("Camera.push")
        _check_int("queue_size", queue_size, 1, 1 << 20)
        return Push(self, config or PushConfig(), on_result, on_mask, on_connection, queue_size)

    def live(self, on_frame: Callable[[Frame], Any] | None = None, *, raw: bool = False, stream_type: int = 1,
             variant: int = 0, request_word: int = 0,
             on_exception: Callable[[ExceptionEvent], Any] | None = None,
             on_connection: Callable[[ConnectionEvent], Any] | None = None, queue_size: int = 256) -> "LiveStream":
        """Starts a live stream (real data: whole packets; raw=True: frame data with its info).
        on_exception gets the stream's raw exception events, on_connection (or
        connection_events()) the same as ConnectionLost / Reconnected."""
        self._alive("Camera.live")
        _check_int("queue_size", queue_size, 1, 1 << 20)
        return LiveStream(self, on_frame, raw, stream_type, variant, request_word, on_exception, on_connection,
                          queue_size)

    def serial(self, port: int = 1, on_data: Callable[[SerialData], Any] | None = None, *,
               queue_size: int = 256) -> "SerialChannel":
        """Opens the session's transparent serial channel (one per session); port is the
        camera's serial port number."""
        self._alive("Camera.serial")
        _check_int("port", port, 0, 0xFFFFFFFF)
        _check_int("queue_size", queue_size, 1, 1 << 20)
        return SerialChannel(self, port, on_data, queue_size)

    def records(self, start: int, end: int, *, port: int = 80, timeout_ms: int = 0) -> list[Clip]:
        """The clips recorded from start to end (the camera's integers), over HTTP at port,
        with the session's user name and password."""
        self._alive("Camera.records")
        _check_int("start", start, -(1 << 31), (1 << 31) - 1)
        _check_int("end", end, -(1 << 31), (1 << 31) - 1)
        _check_port("port", port)
        _check_int("timeout_ms", timeout_ms, 0, 0xFFFFFFFF)
        cond = n.ZOVRA_RecordSearchCond(start, end, timeout_ms, port)
        h = self.native.ZOVRA_FindFile(self.handle, ctypes.byref(cond))
        if h < 0:
            _raise_last("ZOVRA_FindFile")
        clips = []
        try:
            info = n.ZOVRA_VideoClipInfo()
            while self.native.ZOVRA_FindNextFile(h, ctypes.byref(info)) == 0:
                clips.append(Clip(info.SessionName.decode("utf-8", "replace"), info.Type, info.StartTime,
                                  info.EndTime))
        finally:
            self.native.ZOVRA_FindClose(h)
        return clips

    def snapshot(self, *, port: int = 80, timeout_ms: int = 3000, max_size: int = 4 << 20) -> bytes:
        """The camera's current picture, one JPEG, from its web server at port (HTTP basic
        authentication with the session's user name and password). NotAPictureError when the
        reply is no JPEG (a refused web login answers so), PictureError for the library's
        other ZOVRA_PIC_* results."""
        self._alive("Camera.snapshot")
        _check_port("port", port)
        _check_int("timeout_ms", timeout_ms, 1, 1 << 31)
        _check_int("max_size", max_size, 1, 1 << 31)
        buf = ctypes.create_string_buffer(max_size)
        r = self.native.ZOVRA_CapturePicture(self.handle, buf, max_size, timeout_ms, port)
        if r == n.ZOVRA_PIC_NO_LENGTH:
            raise error_for(r, "ZOVRA_CapturePicture", "PIC",
                            "ZOVRA_CapturePicture: the camera sent no picture (a reply without a length; "
                            "a refused web login answers so: check the camera's user name and password)")
        if r <= -1000:
            raise error_for(r, "ZOVRA_CapturePicture", "PIC")
        if r <= 0:
            _raise_last("ZOVRA_CapturePicture")
        data = buf.raw[:r]
        if not data.startswith(b"\xff\xd8"):
            raise NotAPictureError(0, "not a JPEG", "ZOVRA_CapturePicture",
                                   f"ZOVRA_CapturePicture: the camera's reply ({r} bytes, starting {data[:16]!r}) "
                                   "is no JPEG (an error page? check the user name and password)")
        return data

    # Further channels, in modules of their own (NotAvailableError with a library that lacks them).
    def alarm_push(self, mode: int = 0, on_alarm: Callable[["AlarmPushEvent"], Any] | None = None, *,
                   on_exception: Callable[[ExceptionEvent], Any] | None = None,
                   on_connection: Callable[[ConnectionEvent], Any] | None = None,
                   queue_size: int = 256) -> "AlarmPush":
        """Starts an alarm push (mode 0 alarm tables, 1 value pairs); its exception events
        arrive at on_exception and, as ConnectionLost / Reconnected, at on_connection (or in
        connection_events())."""
        self._alive("Camera.alarm_push")
        from .events import AlarmPush
        return AlarmPush(self, mode, on_alarm, on_exception, on_connection, queue_size)

    def talk(self, coder_mode: int = 0) -> "Talk":
        """Opens a talk channel (send_pcm() hands it PCM)."""
        self._alive("Camera.talk")
        from .audio import Talk
        return Talk(self, coder_mode)

    def audio_send(self) -> "AudioSend":
        """Opens an audio-send channel for ready-encoded packets."""
        self._alive("Camera.audio_send")
        from .audio import AudioSend
        return AudioSend(self)

    def download(self, remote_path: str, local_name: str, *, port: int = 80) -> "Download":
        """Starts a download with AVI conversion; follow it with position or wait()."""
        self._alive("Camera.download")
        from .media import Download
        return Download(self, remote_path, local_name, port)

    def playback(self, path: str, on_unit: Callable[["PlaybackUnit"], Any] | None = None, *, raw: bool = False,
                 rtsp_port: int = 554, queue_size: int = 256) -> "Playback":
        """Starts a playback channel of a recorded clip."""
        self._alive("Camera.playback")
        from .media import Playback
        return Playback(self, path, on_unit, raw, rtsp_port, queue_size)

    def jpeg_view(self, window: int, *, port: int = 80) -> "JpegView":
        """Starts the JPEG view into an X11 window."""
        self._alive("Camera.jpeg_view")
        from .media import JpegView
        return JpegView(self, window, port)

    def __repr__(self) -> str:
        return f"<zovra.Camera {self.address}:{self.port} handle={self.handle}>"


# ---------------------------------------------------------------------------------------------
# channels


def _replace(camera: Camera, cls: type, new: Channel) -> None:
    """The session's one channel of cls is replaced by new: the old object is marked closed,
    and its callback objects stay alive with new, since the library may still be inside one."""
    with camera.library._channels_lock:
        channels = list(camera.library._channels)
    for ch in channels:
        if isinstance(ch, cls) and getattr(ch, "camera", None) is camera and ch is not new:
            new._keep += ch._keep
            ch._detach()


def _start(channel: Channel, handle: int, function: str) -> None:
    if handle < 0:
        _raise_last(function)
    channel.handle = int(handle)
    channel._library._adopt(channel)


# The status texts (GBK) the push's mask reader reports with code -1000.
_PUSH_STATUS = {
    "\u8fde\u63a5\u5931\u8d25": "connection failed",
    "\u767b\u5f55\u5931\u8d25": "login failed",
    "\u8bf7\u6c42\u89c6\u9891\u5931\u8d25": "the stream broke or was refused",
}
_STATUS_CODE = -1000


def _status_reason(data: bytes) -> str:
    text = data.decode("gbk", "replace").strip().rstrip("!")
    return _PUSH_STATUS.get(text, text or "status report")


class Push(QueueChannel[PushResult]):
    """A running face-and-temperature push; items are PushResult. Mask messages go to on_mask
    (if given). The mask reader's status reports (code -1000) show the connection: a
    ConnectionLost for each failure to connect, log in or keep the stream, a Reconnected with
    the next data."""
    kind = "push"

    def __init__(self, camera: Camera, config: PushConfig | n.ZOVRA_FaceTempConfig,
                 on_result: Callable[[PushResult], Any] | None, on_mask: Callable[[MaskMessage], Any] | None,
                 on_connection: Callable[[ConnectionEvent], Any] | None, queue_size: int):
        super().__init__(camera.library, on_result, queue_size)
        self.camera = camera
        native = config.native() if isinstance(config, PushConfig) else config
        self._masks = self._delivery(on_mask, queue_size) if on_mask else None
        self._track_connection(on_connection)
        result_cb = self._callback(n.ZOVRA_FaceTempCallback, self._on_result)
        # Always registered: the status reports arrive only through it.
        mask_cb = self._callback(n.ZOVRA_MaskStreamCallback, self._on_mask)
        h = camera.native.ZOVRA_StartFaceAndTemperaturePush(camera.handle, ctypes.byref(native), result_cb,
                                                            mask_cb, None)
        _start(self, h, "ZOVRA_StartFaceAndTemperaturePush")

    def thermal_frame(self) -> ThermalFrame | None:
        """The push's newest thermal frame (a copy taken as one whole frame), or None while it
        has none (no frame yet, or the thermal stream is lost). Any thread, also on_result."""
        require("ZOVRA_GetThermalFrame")
        capacity = 192 * 256  # the largest layout
        buffer = (ctypes.c_uint16 * capacity)()
        width, height, offset = ctypes.c_int32(), ctypes.c_int32(), ctypes.c_float()
        r = self.camera.native.ZOVRA_GetThermalFrame(self.handle, buffer, capacity, ctypes.byref(width),
                                                     ctypes.byref(height), ctypes.byref(offset))
        if r == n.ZOVRA_THERMAL_NO_FRAME:
            return None
        if r < 0:
            _raise_last("ZOVRA_GetThermalFrame")
        values = array.array("H", bytes(buffer)[: 2 * r])
        return ThermalFrame(width.value, height.value, values, offset.value)

    def _on_result(self, handle: int, result: Any, _user: Any) -> None:
        if not self._connected:
            self._connection_changed(Reconnected(handle, 0))
        r = result.contents
        count = max(0, min(r.Count, n.ZOVRA_FACE_TEMP_MAX_FACES))
        faces = tuple(Face(e.Left, e.Top, e.Width, e.Height, e.FaceId, e.Temperature)
                      for e in r.Entries[:count])
        self._main.put(PushResult(handle, faces, time.monotonic()))

    def _on_mask(self, handle: int, code: int, data: int | None, length: int, _user: Any) -> None:
        raw = ctypes.string_at(data, length) if data and length > 0 else b""
        if code == _STATUS_CODE:
            self._connection_changed(ConnectionLost(handle, code, _status_reason(raw)))
        elif not self._connected:
            self._connection_changed(Reconnected(handle, 0))
        if self._masks is not None:
            self._masks.put(MaskMessage(handle, code, raw))

    def _stop(self) -> None:
        _ok(self.camera.native.ZOVRA_StopFaceAndTemperaturePush(self.handle), "ZOVRA_StopFaceAndTemperaturePush")


class LiveStream(QueueChannel[Frame]):
    """A running live stream; items are Frame."""
    kind = "live stream"

    def __init__(self, camera: Camera, on_frame: Callable[[Frame], Any] | None, raw: bool, stream_type: int,
                 variant: int, request_word: int, on_exception: Callable[[ExceptionEvent], Any] | None,
                 on_connection: Callable[[ConnectionEvent], Any] | None, queue_size: int):
        for name, value in (("stream_type", stream_type), ("variant", variant), ("request_word", request_word)):
            _check_int(name, value, 0, 0xFFFFFFFF)
        super().__init__(camera.library, on_frame, queue_size)
        self.camera = camera
        self.raw = raw
        self._on_exception = on_exception
        self._track_connection(on_connection)
        info = n.ZOVRA_ClientInfo(request_word, variant, stream_type)
        if raw:
            cb = self._callback(n.ZOVRA_RawDataCallback, self._on_raw)
            h = camera.native.ZOVRA_StartRawData(camera.handle, ctypes.byref(info), cb, None)
            _start(self, h, "ZOVRA_StartRawData")
        else:
            cb = self._callback(n.ZOVRA_RealDataCallback, self._on_real)
            h = camera.native.ZOVRA_StartRealData(camera.handle, ctypes.byref(info), cb, None)
            _start(self, h, "ZOVRA_StartRealData")

    _KINDS = {n.ZOVRA_DATA_STREAM_HEADER: FrameKind.HEADER, n.ZOVRA_DATA_VIDEO: FrameKind.VIDEO,
              n.ZOVRA_DATA_AUDIO: FrameKind.AUDIO}

    def _on_real(self, handle: int, data_type: int, buf: int | None, length: int, _user: Any) -> None:
        data = ctypes.string_at(buf, length) if buf and length > 0 else b""
        info: dict[str, int] = {}
        if data_type == n.ZOVRA_DATA_STREAM_HEADER and len(data) >= ctypes.sizeof(n.ZOVRA_StreamHeader):
            h = n.ZOVRA_StreamHeader.from_buffer_copy(data)
            info = {"width": h.width, "height": h.height, "kind": h.kind}
        self._main.put(Frame(handle, self._KINDS.get(data_type, str(data_type)), data, info))

    def _on_raw(self, handle: int, frame_info: Any, buf: int | None, length: int, _user: Any) -> None:
        fi = frame_info.contents
        info = {name: getattr(fi, name) for name, _t in n.ZOVRA_FrameInfo._fields_ if not name.startswith("reserved")}
        kind = {1: FrameKind.VIDEO, 2: FrameKind.AUDIO}.get(fi.mediaType, str(fi.mediaType))
        self._main.put(Frame(handle, kind, ctypes.string_at(buf, length) if buf and length > 0 else b"", info,
                             FrameInfo.from_native(fi)))

    def _exception(self, ev: ExceptionEvent) -> None:
        self._connection_changed(ev.connection_event(self.handle))
        if self._on_exception is not None:
            with _Enter(self):
                self._on_exception(ev)

    def _stop(self) -> None:
        stop = self.camera.native.ZOVRA_StopRawData if self.raw else self.camera.native.ZOVRA_StopRealData
        _ok(stop(self.handle), "ZOVRA_StopRawData" if self.raw else "ZOVRA_StopRealData")


EXCEPTION_CHANNELS["live stream"] = LiveStream


class SerialChannel(QueueChannel[SerialData]):
    """The session's transparent serial channel; items are SerialData from the camera's port."""
    kind = "serial channel"

    def __init__(self, camera: Camera, port: int, on_data: Callable[[SerialData], Any] | None, queue_size: int):
        super().__init__(camera.library, on_data, queue_size)
        self.camera = camera
        cb = self._callback(n.ZOVRA_SerialDataCallback, self._on_data)
        ok = camera.native.ZOVRA_OpenTransparantSerialControl(camera.handle, port, cb, None)
        code = camera.native.ZOVRA_GetLastErrorOfThread()
        self.handle = camera.handle
        _replace(camera, SerialChannel, self)
        camera.library._adopt(self)
        if not ok:
            if code in (n.ZOVRA_ERR_INVALID_HANDLE, n.ZOVRA_ERR_NO_MEMORY):
                self._detach()
                raise error_for(code, "ZOVRA_OpenTransparantSerialControl")
            # The camera did not answer: the channel stays open and the next send connects again.
            log.warning("serial channel of session %d: camera not reached yet; sends will retry", camera.handle)

    def _on_data(self, value: int, data: int | None, length: int, _user: Any) -> None:
        self._main.put(SerialData(value, ctypes.string_at(data, length) if data and length > 0 else b""))

    def send(self, data: bytes) -> None:
        """Sends bytes to the serial port (a kind 3 command, at most 228 bytes)."""
        self._raise_callback_failure()
        buf, size = _buffer(data)
        _ok(self.camera.native.ZOVRA_SendTransparantSerialControl(self.camera.handle, 3, 0, 0, 0, 0, buf, size),
            "ZOVRA_SendTransparantSerialControl")

    def command(self, kind: int, value: int = 0, byte1: int = 0, byte2: int = 0, byte3: int = 0) -> None:
        """Sends a command of kind 0 to 2 (see ZOVRA_SendTransparantSerialControl)."""
        self._raise_callback_failure()
        _ok(self.camera.native.ZOVRA_SendTransparantSerialControl(self.camera.handle, kind, value, byte1, byte2,
                                                                  byte3, None, 0),
            "ZOVRA_SendTransparantSerialControl")

    def _stop(self) -> None:
        _ok(self.camera.native.ZOVRA_CloseTransparantSerialControl(self.camera.handle),
            "ZOVRA_CloseTransparantSerialControl")


class FaceEvents(QueueChannel[FaceEvent]):
    """The session's face-event thread (ZOVRA_StartFDServer); items are FaceEvent."""
    kind = "face-event channel"

    def __init__(self, camera: Camera, on_event: Callable[[FaceEvent], Any] | None, queue_size: int):
        super().__init__(camera.library, on_event, queue_size)
        self.camera = camera
        cb = self._callback(n.ZOVRA_FDEventCallback, self._on_event)
        _fd(camera.native.ZOVRA_StartFDServer(camera.handle, cb, None), "ZOVRA_StartFDServer")
        self.handle = camera.handle
        _replace(camera, FaceEvents, self)
        camera.library._adopt(self)

    def _on_event(self, snap: Any, picture: int | None, length: int, _reserved: int, _user: Any) -> None:
        s = snap.contents
        self._main.put(FaceEvent.from_native(s, ctypes.string_at(picture, length) if picture and length > 0 else b""))

    def _stop(self) -> None:
        self.camera.native.ZOVRA_StopFDServer(self.camera.handle)


# ---------------------------------------------------------------------------------------------
# per-session services


class Faces:
    """The camera's face database (each call one short exchange on the caller's thread)."""

    def __init__(self, camera: Camera):
        self._camera = camera
        self._n = camera.native

    @property
    def _h(self) -> int:
        self._camera._alive("Faces")
        return self._camera.handle

    def count(self) -> int:
        """The number of records in the database."""
        return _fd(self._n.ZOVRA_GetFDInfoCount(self._h), "ZOVRA_GetFDInfoCount")

    def list(self, start: int = 0, count: int | None = None, *, chunk: int = 64) -> List[FaceRecord]:
        """Records from start (count: all that remain)."""
        if count is None:
            count = max(0, self.count() - start)
        size = ctypes.sizeof(n.ZOVRA_FDInfo)
        out: List[FaceRecord] = []
        while len(out) < count:
            want = min(chunk, count - len(out))
            buf = ctypes.create_string_buffer(want * size)
            got = ctypes.c_uint32()
            _fd(self._n.ZOVRA_GetFDInfo(self._h, start + len(out), want, ctypes.byref(got), buf, len(buf)),
                "ZOVRA_GetFDInfo")
            k = min(got.value, want)
            out += [FaceRecord.from_wire(buf.raw[i * size:(i + 1) * size]) for i in range(k)]
            if k < want:
                break
        return out

    def __iter__(self) -> Iterator[FaceRecord]:
        """Every record (read at once with list())."""
        return iter(self.list())

    def __len__(self) -> int:
        """count()."""
        return self.count()

    def add(self, record: FaceRecord, jpeg: bytes | None = None) -> None:
        """Adds a record; with jpeg, stores it with its picture."""
        info = record.native()
        if jpeg is None:
            _fd(self._n.ZOVRA_AddOneFDInfo(self._h, ctypes.byref(info)), "ZOVRA_AddOneFDInfo")
        else:
            buf, size = _buffer(jpeg)
            _fd(self._n.ZOVRA_UpdateFDInfoAndJpg(self._h, ctypes.byref(info), buf, size), "ZOVRA_UpdateFDInfoAndJpg")

    def update(self, record: FaceRecord) -> None:
        """Replaces the record of record.face_id (its picture stays)."""
        info = record.native()
        _fd(self._n.ZOVRA_UpdateFDInfo(self._h, ctypes.byref(info)), "ZOVRA_UpdateFDInfo")

    def delete(self, face_id: int) -> None:
        """Deletes the record (and picture) of face_id."""
        _check_int("face_id", face_id, 0, 0xFFFFFFFF)
        _fd(self._n.ZOVRA_DelOneFDInfo(self._h, face_id), "ZOVRA_DelOneFDInfo")

    def delete_all(self) -> None:
        """Empties the database."""
        _fd(self._n.ZOVRA_DelAllFDInfo(self._h), "ZOVRA_DelAllFDInfo")

    def picture(self, face_id: int, *, max_size: int = 4 << 20) -> bytes:
        """The stored JPEG of face_id (at most max_size bytes: FaceDbError ZOVRA_FD_REFUSED
        when it is larger)."""
        _check_int("face_id", face_id, 0, 0xFFFFFFFF)
        _check_int("max_size", max_size, 1, 1 << 31)
        buf = ctypes.create_string_buffer(max_size)
        r = _fd(self._n.ZOVRA_GetFDJpg(self._h, face_id, buf, max_size), "ZOVRA_GetFDJpg")
        return buf.raw[:r]

    def current(self, *, max_size: int = 4 << 20) -> FaceEvent:
        """The current detection with its picture."""
        snap = n.ZOVRA_FDSnapInfo()
        buf = ctypes.create_string_buffer(max_size)
        r = _fd(self._n.ZOVRA_GetCurFDInfoAndJpg(self._h, ctypes.byref(snap), buf, max_size),
                "ZOVRA_GetCurFDInfoAndJpg")
        return FaceEvent.from_native(snap, buf.raw[:r])

    def recognition_settings(self) -> RecognitionSettings:
        """The camera's recognition settings."""
        info = n.ZOVRA_FDSnapAndRecInfo()
        _fd(self._n.ZOVRA_GetFDSnapAndRecInfo(self._h, ctypes.byref(info)), "ZOVRA_GetFDSnapAndRecInfo")
        return RecognitionSettings(info.result, info.value, bytes(info.data))

    def set_recognition_settings(self, value: int, data: bytes = b"") -> None:
        """Sets the recognition settings: value and up to 84 setting bytes (the rest zero)."""
        _check_int("value", value, 0, 0xFFFFFFFF)
        if len(data) > 84:
            raise ValueError("data holds at most 84 bytes")
        info = n.ZOVRA_FDRecInfo()
        info.value = value
        ctypes.memmove(info.data, data, min(len(data), 84))
        _fd(self._n.ZOVRA_SetFDRecInfo(self._h, ctypes.byref(info)), "ZOVRA_SetFDRecInfo")

    def _logs(self, fn: Any, name: str, record: type, query_a: int, query_b: int, limit: int) -> List[bytes]:
        _check_int("query_a", query_a, 0, 0xFFFFFFFF)
        _check_int("query_b", query_b, 0, 0xFFFFFFFF)
        _check_int("limit", limit, 1, 1 << 20)
        size = ctypes.sizeof(record)
        buf = ctypes.create_string_buffer(limit * size)
        k = _fd(fn(self._h, query_a, query_b, buf, len(buf)), name)
        return [buf.raw[i * size:(i + 1) * size] for i in range(min(k, limit))]

    def logs(self, query_a: int = 0, query_b: int = 0, *, limit: int = 1024) -> List[RecognitionLog]:
        """Recognition-log records; query_a and query_b go to the camera unchanged."""
        raw = self._logs(self._n.ZOVRA_GetFDLogInfo, "ZOVRA_GetFDLogInfo", n.ZOVRA_FDLogInfo, query_a, query_b,
                         limit)
        return [RecognitionLog.from_wire(r) for r in raw]

    def snapshot_logs(self, query_a: int = 0, query_b: int = 0, *, limit: int = 1024) -> List[SnapshotLog]:
        """Snapshot-log records; each one's picture comes from log_picture(record.picture_name)."""
        raw = self._logs(self._n.ZOVRA_GetFDJpgLogInfo, "ZOVRA_GetFDJpgLogInfo", n.ZOVRA_FDJpgLogInfo,
                         query_a, query_b, limit)
        return [SnapshotLog.from_wire(r) for r in raw]

    def log_picture(self, name: str, *, max_size: int = 1 << 20) -> bytes:
        """The picture of a snapshot-log record, by its name (at most 63 bytes)."""
        raw_name = _check_text("name", name)
        _check_int("max_size", max_size, 1, 1 << 31)
        buf = ctypes.create_string_buffer(max_size)
        size = ctypes.c_uint32(max_size)
        _fd(self._n.ZOVRA_GetFDJpgLogInfo_JPG(self._h, raw_name, buf, ctypes.byref(size)),
            "ZOVRA_GetFDJpgLogInfo_JPG")
        return buf.raw[:size.value]

    def importer(self) -> "FaceImport":
        """Opens the session's import connection: `with cam.faces.importer() as imp: imp.send(...)`."""
        return FaceImport(self._camera)

    def import_folder(self, folder: str | os.PathLike[str],
                      records: Mapping[str, FaceRecord] | Callable[[Path, int], FaceRecord | None] | None = None,
                      *, first_id: int = 1,
                      progress: Callable[[Path, Error | None], Any] | None = None) -> ImportReport:
        """Imports every *.jpg / *.jpeg of folder (sorted by name) over one import connection.
        records maps a file name to its record, or is a function (path, index) -> record (None
        skips the file); by default each file gets face id first_id + index and its stem as
        name. A file the camera refuses is reported in the result, and the import goes on."""
        files = sorted(p for p in Path(folder).iterdir() if p.suffix.lower() in (".jpg", ".jpeg") and p.is_file())
        report = ImportReport()
        with self.importer() as imp:
            for i, path in enumerate(files):
                if records is None:
                    rec: FaceRecord | None = FaceRecord.named(first_id + i, path.stem)
                elif callable(records):
                    rec = records(path, i)
                else:
                    rec = records.get(path.name)
                if rec is None:
                    continue
                try:
                    imp.send(rec, path.read_bytes())
                except Error as e:
                    report.failed.append((path.name, e))
                    if progress:
                        progress(path, e)
                    continue
                report.imported.append(path.name)
                if progress:
                    progress(path, None)
        return report

    def events(self, on_event: Callable[[FaceEvent], Any] | None = None, *, queue_size: int = 256) -> FaceEvents:
        """Starts the session's face-event thread."""
        self._camera._alive("Faces.events")
        return FaceEvents(self._camera, on_event, queue_size)


class FaceImport:
    """The session's import connection (ZOVRA_StartImportFDInfoAndJpg ... Stop)."""

    def __init__(self, camera: Camera):
        camera._alive("Faces.importer")
        self._camera = camera
        _fd(camera.native.ZOVRA_StartImportFDInfoAndJpg(camera.handle), "ZOVRA_StartImportFDInfoAndJpg")

    def send(self, record: FaceRecord, jpeg: bytes) -> None:
        """Imports one record with its JPEG over the open connection."""
        self._camera._alive("FaceImport.send")
        info = record.native()
        buf, size = _buffer(jpeg)
        _fd(self._camera.native.ZOVRA_ImportFDInfoAndJpg(self._camera.handle, ctypes.byref(info), buf, size),
            "ZOVRA_ImportFDInfoAndJpg")

    def close(self) -> None:
        """Closes the import connection (nothing to do once the camera is closed)."""
        if self._camera.logged_in and self._camera.library.is_open:
            self._camera.native.ZOVRA_StopImportFDInfoAndJpg(self._camera.handle)

    def __enter__(self) -> "FaceImport":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


class Ptz:
    """Pan, tilt and zoom: every call queues one command for the session's PTZ worker."""

    COMMANDS = {"zoom_in": 0, "zoom_out": 1, "focus_near": 2, "focus_far": 3, "iris_open": 4, "iris_close": 5,
                "up": 6, "down": 7, "left": 8, "right": 9}

    def __init__(self, camera: Camera):
        self._camera = camera

    def control(self, command: int, param1: int = 0, param2: int = 0, *, stop: bool = False,
                channel: int = 0) -> None:
        """A numbered command (0 to 42, see ZOVRA_PTZControl); stop=True stops it."""
        self._camera._alive("Ptz.control")
        for name, value in (("command", command), ("param1", param1), ("param2", param2), ("channel", channel)):
            _check_int(name, value, 0, 0xFFFFFFFF)
        _ok(self._camera.native.ZOVRA_PTZControl(self._camera.handle, channel, command, param1, param2,
                                                 1 if stop else 0), "ZOVRA_PTZControl")

    def _move(self, name: str, speed: int, channel: int) -> None:
        self.control(self.COMMANDS[name], speed, speed, channel=channel)

    def up(self, speed: int = 5, channel: int = 0) -> None:
        """Moves up at speed (until stop())."""
        self._move("up", speed, channel)

    def down(self, speed: int = 5, channel: int = 0) -> None:
        """Moves down at speed (until stop())."""
        self._move("down", speed, channel)

    def left(self, speed: int = 5, channel: int = 0) -> None:
        """Moves left at speed (until stop())."""
        self._move("left", speed, channel)

    def right(self, speed: int = 5, channel: int = 0) -> None:
        """Moves right at speed (until stop())."""
        self._move("right", speed, channel)

    def zoom_in(self, speed: int = 5, channel: int = 0) -> None:
        """Zooms in at speed (until stop())."""
        self._move("zoom_in", speed, channel)

    def zoom_out(self, speed: int = 5, channel: int = 0) -> None:
        """Zooms out at speed (until stop())."""
        self._move("zoom_out", speed, channel)

    def stop(self, channel: int = 0) -> None:
        """Stops the current movement."""
        self.control(self.COMMANDS["up"], stop=True, channel=channel)

    def zoom_area(self, first: Sequence[int], second: Sequence[int], param: tuple[int, int, int] = (0, 0, 0), *,
                  channel: int = 0) -> None:
        """Area zoom between two rectangles (x1, y1, x2, y2)."""
        self._camera._alive("Ptz.zoom_area")
        a, b = n.ZOVRA_PtzRect(*first), n.ZOVRA_PtzRect(*second)
        p = n.ZOVRA_PtzZoomParam(*param)
        _ok(self._camera.native.ZOVRA_PTZSelZoomIn(self._camera.handle, channel, ctypes.byref(a), ctypes.byref(b),
                                                   ctypes.byref(p)), "ZOVRA_PTZSelZoomIn")

    def vector(self, start: tuple[int, int], end: tuple[int, int], area: Sequence[int], *, channel: int = 0) -> None:
        """Moves in the direction from start to end within area (x1, y1, x2, y2)."""
        self._camera._alive("Ptz.vector")
        f, t, r = n.ZOVRA_PtzPoint(*start), n.ZOVRA_PtzPoint(*end), n.ZOVRA_PtzRect(*area)
        _ok(self._camera.native.ZOVRA_PTZVectorControl(self._camera.handle, channel, ctypes.byref(f), ctypes.byref(t),
                                                       ctypes.byref(r)), "ZOVRA_PTZVectorControl")

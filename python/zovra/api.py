"""The Pythonic layer: the library, camera sessions and their channels."""
from __future__ import annotations

import contextlib
import ctypes
import dataclasses
import os
import struct
import threading
import time
from pathlib import Path
from typing import TYPE_CHECKING, Any, Callable, ContextManager, Iterator, List, Mapping, Sequence

from . import _loader, _native as n
from ._channel import Channel, QueueChannel, _Enter, active_channels, log
from .errors import CallbackContextError, Error, NotInitialisedError, error_for

if TYPE_CHECKING:
    from .audio import AudioSend, Talk
    from .events import AlarmPush, AlarmPushEvent
    from .media import Download, JpegView, Playback, PlaybackUnit

Rect = tuple[float, float, float, float]


class NotAvailableError(Error, NotImplementedError):
    """The loaded library (or this binding of it) lacks an export the call needs."""


def require(*exports: str) -> None:
    missing = [e for e in exports if e not in n.EXPORTS]
    if missing:
        raise NotAvailableError(-1, "not available", missing[0],
                                f"{', '.join(missing)}: not in this version of the library")


def _raise_last(function: str) -> None:
    lib = _loader.load()
    raise error_for(lib.ZOVRA_GetLastError(), function)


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


@dataclasses.dataclass(frozen=True)
class ExceptionEvent:
    """An exception event of a live stream or alarm push (ZOVRA_EXCEPTION_*)."""
    login_handle: int
    stream_handle: int
    event: int

    @property
    def name(self) -> str:
        return n.CODES["EXCEPTION"].get(self.event, f"event {self.event}")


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
        return [f for f in self.faces if f.temperature >= threshold]


@dataclasses.dataclass(frozen=True)
class MaskMessage:
    """A mask-stream message (code 0) or a status text (code -1000, GBK bytes)."""
    handle: int
    code: int
    data: bytes


_MODES = {"compensated": 0, "blackbody": 1, "raw": 2}


@dataclasses.dataclass
class PushConfig:
    """The screening configuration (ZOVRA_FaceTempConfig). mode: "compensated", "blackbody" or
    "raw" (or the header's numbers); rectangles as (left, top, right, bottom) fractions."""
    mode: str | int = "raw"
    raw_threshold: float = 37.5
    lock_samples: int = 5
    blackbody_temp: float = 0.0
    blackbody_rect: Rect = (0.0, 0.0, 0.0, 0.0)
    region: Rect | None = None
    min_face: tuple[float, float] | None = None
    max_face: tuple[float, float] | None = None

    def native(self) -> n.ZOVRA_FaceTempConfig:
        c = n.ZOVRA_FaceTempConfig()
        mode = _MODES.get(self.mode, self.mode) if isinstance(self.mode, str) else self.mode
        if not isinstance(mode, int):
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


@dataclasses.dataclass(frozen=True)
class Frame:
    """A live-stream item. kind: "header" (info is the ZOVRA_StreamHeader's fields), "video" or
    "audio". Real-data streams hand whole packets (INF header included), raw-data streams the
    frame data alone with the ZOVRA_FrameInfo fields in info."""
    handle: int
    kind: str
    data: bytes
    info: Mapping[str, int]


@dataclasses.dataclass(frozen=True)
class SerialData:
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
        return cls(face_id, name.encode("utf-8")[:159], **kw)

    @property
    def name(self) -> str:
        return self.details.split(b"\0", 1)[0].decode("utf-8", "replace")

    def native(self) -> n.ZOVRA_FDInfo:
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
    """A face event: the head's fields and the JPEG snapshot."""
    snap_id: int
    data: bytes
    flag: int
    value: int
    picture: bytes


@dataclasses.dataclass(frozen=True)
class Clip:
    """A recorded clip from a record search."""
    session_name: str
    type: int
    start_time: int
    end_time: int


@dataclasses.dataclass
class ImportReport:
    imported: list[str] = dataclasses.field(default_factory=list)
    failed: list[tuple[str, Error]] = dataclasses.field(default_factory=list)


# ---------------------------------------------------------------------------------------------
# the library


class Library:
    """The initialised library (ZOVRA_Init ... ZOVRA_Cleanup); one per process at a time.

        with zovra.Library() as lib:
            with zovra.Camera("127.0.0.2", 8091, "admin", "secret") as cam: ...

    on_exception receives every ZOVRA_EXCEPTION_* event of every live stream and alarm push as
    an ExceptionEvent, on the stream's worker thread."""

    _current: "Library | None" = None
    _current_lock = threading.Lock()

    def __init__(self, on_exception: Callable[[ExceptionEvent], Any] | None = None,
                 settings: Mapping[str, str] | None = None):
        self.native = _loader.load()
        self._on_exception = on_exception
        self._settings = dict(settings or {})
        self._channels: set[Channel] = set()
        self._channels_lock = threading.Lock()
        self._exception_cb: Any = None
        self._exception_failure: BaseException | None = None
        self.is_open = False

    @classmethod
    def current(cls) -> "Library":
        lib = cls._current
        if lib is None or not lib.is_open:
            raise NotInitialisedError(n.ZOVRA_ERR_NOT_INIT, "ZOVRA_ERR_NOT_INIT", "zovra",
                                      "no zovra.Library is open: use `with zovra.Library():` first")
        return lib

    def open(self) -> "Library":
        with Library._current_lock:
            if Library._current is not None and Library._current.is_open:
                raise error_for(n.ZOVRA_ERR_INVALID_PARAM, "ZOVRA_Init",
                                message="ZOVRA_Init: a zovra.Library is already open in this process")
            for name, value in self._settings.items():
                self.set_setting(name, value)
            if not self.native.ZOVRA_Init():
                code = self.native.ZOVRA_GetLastError()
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
        _ok(self.native.ZOVRA_SetSetting(name.encode(), value.encode()), "ZOVRA_SetSetting")

    @property
    def last_error(self) -> int:
        return int(self.native.ZOVRA_GetLastError())

    def camera(self, address: str, port: int = 8091, user: str = "admin", password: str = "",
               **kw: Any) -> "Camera":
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
    """A device session (ZOVRA_Login ... ZOVRA_Logout) with its channels.

    faces: the face database; ptz: pan, tilt and zoom; push(), live(), serial(), records(),
    snapshot() open or use the session's channels."""

    def __init__(self, address: str, port: int = 8091, user: str = "admin", password: str = "", *,
                 flag: int = 0, library: Library | None = None):
        self.library = library or Library.current()
        self.native = self.library.native
        self.address = address
        self.port = port
        h = self.native.ZOVRA_Login(address.encode(), port, user.encode(), password.encode(), flag)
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

    def close(self) -> None:
        """Logs out: ends the session's face-database connections, face events, PTZ worker and
        serial channel. Refused from the callbacks of the session's serial channel and face
        events."""
        if not self.logged_in or not self.library.is_open:
            self.logged_in = False
            return
        for ch in active_channels():
            if isinstance(ch, (SerialChannel, FaceEvents)) and ch.camera is self:
                raise CallbackContextError(n.ZOVRA_ERR_INVALID_PARAM, "ZOVRA_ERR_INVALID_PARAM", "Camera.close",
                                           "Camera.close: refused inside a callback of the session's own "
                                           "serial channel or face events")
        ok = self.native.ZOVRA_Logout(self.handle)
        self.logged_in = False
        with self.library._channels_lock:
            channels = list(self.library._channels)
        for ch in channels:
            if isinstance(ch, (SerialChannel, FaceEvents)) and ch.camera is self:
                ch._detach()
        _ok(ok, "ZOVRA_Logout")

    logout = close

    def push(self, config: PushConfig | n.ZOVRA_FaceTempConfig | None = None, *,
             on_result: Callable[[PushResult], Any] | None = None,
             on_mask: Callable[[MaskMessage], Any] | None = None, queue_size: int = 256) -> "Push":
        """Starts the face-and-temperature push. Without on_result the results queue up for
        results() and `async for`."""
        return Push(self, config or PushConfig(), on_result, on_mask, queue_size)

    def live(self, on_frame: Callable[[Frame], Any] | None = None, *, raw: bool = False, stream_type: int = 1,
             variant: int = 0, request_word: int = 0,
             on_exception: Callable[[ExceptionEvent], Any] | None = None, queue_size: int = 256) -> "LiveStream":
        """Starts a live stream (real data: whole packets; raw=True: frame data with its info)."""
        return LiveStream(self, on_frame, raw, stream_type, variant, request_word, on_exception, queue_size)

    def serial(self, port: int = 1, on_data: Callable[[SerialData], Any] | None = None, *,
               queue_size: int = 256) -> "SerialChannel":
        """Opens the session's transparent serial channel (one per session)."""
        return SerialChannel(self, port, on_data, queue_size)

    def records(self, start: int, end: int, *, port: int = 80, timeout_ms: int = 0) -> list[Clip]:
        """The clips recorded from start to end (the camera's integers), over HTTP at port."""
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
        """The camera's current picture, one JPEG."""
        buf = ctypes.create_string_buffer(max_size)
        r = self.native.ZOVRA_CapturePicture(self.handle, buf, max_size, timeout_ms, port)
        if r <= -1000:
            raise error_for(r, "ZOVRA_CapturePicture", "PIC")
        if r <= 0:
            _raise_last("ZOVRA_CapturePicture")
        return buf.raw[:r]

    # Further channels, in modules of their own (NotAvailableError with a library that lacks them).
    def alarm_push(self, mode: int = 0, on_alarm: Callable[["AlarmPushEvent"], Any] | None = None, *,
                   on_exception: Callable[[ExceptionEvent], Any] | None = None,
                   queue_size: int = 256) -> "AlarmPush":
        """Starts an alarm push (mode 0 alarm tables, 1 value pairs)."""
        from .events import AlarmPush
        return AlarmPush(self, mode, on_alarm, on_exception, queue_size)

    def talk(self, coder_mode: int = 0) -> "Talk":
        """Opens a talk channel (send_pcm() hands it PCM)."""
        from .audio import Talk
        return Talk(self, coder_mode)

    def audio_send(self) -> "AudioSend":
        """Opens an audio-send channel for ready-encoded packets."""
        from .audio import AudioSend
        return AudioSend(self)

    def download(self, remote_path: str, local_name: str, *, port: int = 80) -> "Download":
        """Starts a download with AVI conversion; follow it with position or wait()."""
        from .media import Download
        return Download(self, remote_path, local_name, port)

    def playback(self, path: str, on_unit: Callable[["PlaybackUnit"], Any] | None = None, *, raw: bool = False,
                 rtsp_port: int = 554, queue_size: int = 256) -> "Playback":
        """Starts a playback channel of a recorded clip."""
        from .media import Playback
        return Playback(self, path, on_unit, raw, rtsp_port, queue_size)

    def jpeg_view(self, window: int, *, port: int = 80) -> "JpegView":
        """Starts the JPEG view into an X11 window."""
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


class Push(QueueChannel[PushResult]):
    """A running face-and-temperature push; items are PushResult."""
    kind = "push"

    def __init__(self, camera: Camera, config: PushConfig | n.ZOVRA_FaceTempConfig,
                 on_result: Callable[[PushResult], Any] | None, on_mask: Callable[[MaskMessage], Any] | None,
                 queue_size: int):
        super().__init__(camera.library, on_result, queue_size)
        self.camera = camera
        native = config.native() if isinstance(config, PushConfig) else config
        self._masks = self._delivery(on_mask, queue_size) if on_mask else None
        result_cb = self._callback(n.ZOVRA_FaceTempCallback, self._on_result)
        mask_cb = (self._callback(n.ZOVRA_MaskStreamCallback, self._on_mask) if on_mask
                   else ctypes.cast(0, n.ZOVRA_MaskStreamCallback))  # null: no mask callback
        h = camera.native.ZOVRA_StartFaceAndTemperaturePush(camera.handle, ctypes.byref(native), result_cb,
                                                            mask_cb, None)
        _start(self, h, "ZOVRA_StartFaceAndTemperaturePush")

    def _on_result(self, handle: int, result: Any, _user: Any) -> None:
        r = result.contents
        count = max(0, min(r.Count, n.ZOVRA_FACE_TEMP_MAX_FACES))
        faces = tuple(Face(e.Left, e.Top, e.Width, e.Height, e.FaceId, e.Temperature)
                      for e in r.Entries[:count])
        self._main.put(PushResult(handle, faces, time.monotonic()))

    def _on_mask(self, handle: int, code: int, data: int | None, length: int, _user: Any) -> None:
        assert self._masks is not None
        self._masks.put(MaskMessage(handle, code, ctypes.string_at(data, length) if data and length > 0 else b""))

    def _stop(self) -> None:
        _ok(self.camera.native.ZOVRA_StopFaceAndTemperaturePush(self.handle), "ZOVRA_StopFaceAndTemperaturePush")


class LiveStream(QueueChannel[Frame]):
    """A running live stream; items are Frame."""
    kind = "live stream"

    def __init__(self, camera: Camera, on_frame: Callable[[Frame], Any] | None, raw: bool, stream_type: int,
                 variant: int, request_word: int, on_exception: Callable[[ExceptionEvent], Any] | None,
                 queue_size: int):
        super().__init__(camera.library, on_frame, queue_size)
        self.camera = camera
        self.raw = raw
        self._on_exception = on_exception
        info = n.ZOVRA_ClientInfo(request_word, variant, stream_type)
        if raw:
            cb = self._callback(n.ZOVRA_RawDataCallback, self._on_raw)
            h = camera.native.ZOVRA_StartRawData(camera.handle, ctypes.byref(info), cb, None)
            _start(self, h, "ZOVRA_StartRawData")
        else:
            cb = self._callback(n.ZOVRA_RealDataCallback, self._on_real)
            h = camera.native.ZOVRA_StartRealData(camera.handle, ctypes.byref(info), cb, None)
            _start(self, h, "ZOVRA_StartRealData")

    _KINDS = {n.ZOVRA_DATA_STREAM_HEADER: "header", n.ZOVRA_DATA_VIDEO: "video", n.ZOVRA_DATA_AUDIO: "audio"}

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
        kind = {1: "video", 2: "audio"}.get(fi.mediaType, str(fi.mediaType))
        self._main.put(Frame(handle, kind, ctypes.string_at(buf, length) if buf and length > 0 else b"", info))

    def _exception(self, ev: ExceptionEvent) -> None:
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
        self.handle = camera.handle
        _replace(camera, SerialChannel, self)
        camera.library._adopt(self)
        if not ok:
            code = camera.native.ZOVRA_GetLastError()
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
        self._main.put(FaceEvent(s.snapId, bytes(s.data), s.flag, s.value,
                                 ctypes.string_at(picture, length) if picture and length else b""))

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
        return self._camera.handle

    def count(self) -> int:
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
        return iter(self.list())

    def __len__(self) -> int:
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
        info = record.native()
        _fd(self._n.ZOVRA_UpdateFDInfo(self._h, ctypes.byref(info)), "ZOVRA_UpdateFDInfo")

    def delete(self, face_id: int) -> None:
        _fd(self._n.ZOVRA_DelOneFDInfo(self._h, face_id), "ZOVRA_DelOneFDInfo")

    def delete_all(self) -> None:
        _fd(self._n.ZOVRA_DelAllFDInfo(self._h), "ZOVRA_DelAllFDInfo")

    def picture(self, face_id: int, *, max_size: int = 4 << 20) -> bytes:
        buf = ctypes.create_string_buffer(max_size)
        r = _fd(self._n.ZOVRA_GetFDJpg(self._h, face_id, buf, max_size), "ZOVRA_GetFDJpg")
        return buf.raw[:r]

    def current(self, *, max_size: int = 4 << 20) -> FaceEvent:
        """The current detection with its picture."""
        snap = n.ZOVRA_FDSnapInfo()
        buf = ctypes.create_string_buffer(max_size)
        r = _fd(self._n.ZOVRA_GetCurFDInfoAndJpg(self._h, ctypes.byref(snap), buf, max_size),
                "ZOVRA_GetCurFDInfoAndJpg")
        return FaceEvent(snap.snapId, bytes(snap.data), snap.flag, snap.value, buf.raw[:r])

    def recognition_settings(self) -> n.ZOVRA_FDSnapAndRecInfo:
        info = n.ZOVRA_FDSnapAndRecInfo()
        _fd(self._n.ZOVRA_GetFDSnapAndRecInfo(self._h, ctypes.byref(info)), "ZOVRA_GetFDSnapAndRecInfo")
        return info

    def set_recognition_settings(self, value: int, data: bytes = b"") -> None:
        info = n.ZOVRA_FDRecInfo()
        info.value = value
        ctypes.memmove(info.data, data, min(len(data), 84))
        _fd(self._n.ZOVRA_SetFDRecInfo(self._h, ctypes.byref(info)), "ZOVRA_SetFDRecInfo")

    def _logs(self, fn: Any, name: str, record: type, query_a: int, query_b: int, limit: int) -> List[bytes]:
        size = ctypes.sizeof(record)
        buf = ctypes.create_string_buffer(limit * size)
        k = _fd(fn(self._h, query_a, query_b, buf, len(buf)), name)
        return [buf.raw[i * size:(i + 1) * size] for i in range(min(k, limit))]

    def logs(self, query_a: int = 0, query_b: int = 0, *, limit: int = 1024) -> List[bytes]:
        """Recognition-log records (168 bytes each, the camera's)."""
        return self._logs(self._n.ZOVRA_GetFDLogInfo, "ZOVRA_GetFDLogInfo", n.ZOVRA_FDLogInfo, query_a, query_b, limit)

    def snapshot_logs(self, query_a: int = 0, query_b: int = 0, *, limit: int = 1024) -> List[bytes]:
        """Snapshot-log records (164 bytes each)."""
        return self._logs(self._n.ZOVRA_GetFDJpgLogInfo, "ZOVRA_GetFDJpgLogInfo", n.ZOVRA_FDJpgLogInfo,
                          query_a, query_b, limit)

    def log_picture(self, name: str, *, max_size: int = 1 << 20) -> bytes:
        buf = ctypes.create_string_buffer(max_size)
        size = ctypes.c_uint32(max_size)
        _fd(self._n.ZOVRA_GetFDJpgLogInfo_JPG(self._h, name.encode(), buf, ctypes.byref(size)),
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
        return FaceEvents(self._camera, on_event, queue_size)


class FaceImport:
    """The session's import connection (ZOVRA_StartImportFDInfoAndJpg ... Stop)."""

    def __init__(self, camera: Camera):
        self._camera = camera
        _fd(camera.native.ZOVRA_StartImportFDInfoAndJpg(camera.handle), "ZOVRA_StartImportFDInfoAndJpg")

    def send(self, record: FaceRecord, jpeg: bytes) -> None:
        info = record.native()
        buf, size = _buffer(jpeg)
        _fd(self._camera.native.ZOVRA_ImportFDInfoAndJpg(self._camera.handle, ctypes.byref(info), buf, size),
            "ZOVRA_ImportFDInfoAndJpg")

    def close(self) -> None:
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
        """A numbered command (0 to 42, see ZOVRA_PTZControl)."""
        _ok(self._camera.native.ZOVRA_PTZControl(self._camera.handle, channel, command, param1, param2,
                                                 1 if stop else 0), "ZOVRA_PTZControl")

    def _move(self, name: str, speed: int, channel: int) -> None:
        self.control(self.COMMANDS[name], speed, speed, channel=channel)

    def up(self, speed: int = 5, channel: int = 0) -> None:
        self._move("up", speed, channel)

    def down(self, speed: int = 5, channel: int = 0) -> None:
        self._move("down", speed, channel)

    def left(self, speed: int = 5, channel: int = 0) -> None:
        self._move("left", speed, channel)

    def right(self, speed: int = 5, channel: int = 0) -> None:
        self._move("right", speed, channel)

    def zoom_in(self, speed: int = 5, channel: int = 0) -> None:
        self._move("zoom_in", speed, channel)

    def zoom_out(self, speed: int = 5, channel: int = 0) -> None:
        self._move("zoom_out", speed, channel)

    def stop(self, channel: int = 0) -> None:
        self.control(self.COMMANDS["up"], stop=True, channel=channel)

    def zoom_area(self, first: Sequence[int], second: Sequence[int], param: tuple[int, int, int] = (0, 0, 0), *,
                  channel: int = 0) -> None:
        """Area zoom between two rectangles (x1, y1, x2, y2)."""
        a, b = n.ZOVRA_PtzRect(*first), n.ZOVRA_PtzRect(*second)
        p = n.ZOVRA_PtzZoomParam(*param)
        _ok(self._camera.native.ZOVRA_PTZSelZoomIn(self._camera.handle, channel, ctypes.byref(a), ctypes.byref(b),
                                                   ctypes.byref(p)), "ZOVRA_PTZSelZoomIn")

    def vector(self, start: tuple[int, int], end: tuple[int, int], area: Sequence[int], *, channel: int = 0) -> None:
        """Moves in the direction from start to end within area (x1, y1, x2, y2)."""
        f, t, r = n.ZOVRA_PtzPoint(*start), n.ZOVRA_PtzPoint(*end), n.ZOVRA_PtzRect(*area)
        _ok(self._camera.native.ZOVRA_PTZVectorControl(self._camera.handle, channel, ctypes.byref(f), ctypes.byref(t),
                                                       ctypes.byref(r)), "ZOVRA_PTZVectorControl")

"""Downloads of recorded files with AVI conversion, playback of recorded clips and the JPEG
view. With a library that lacks an export, its call raises NotAvailableError."""
from __future__ import annotations

import ctypes
import dataclasses
import struct
import time
from typing import Any, Callable

from . import _native as n
from ._channel import Channel, QueueChannel
from .api import Camera, _ok, _start, require


class Download(Channel):
    """A file download from the camera's web server, turned into AVI files (localName.avi,
    localName_1.avi, ...). position is 0 to 80 while fetching, 80 to 99 while converting, 100
    when done; wait() follows it."""
    kind = "download"

    def __init__(self, camera: Camera, remote_path: str, local_name: str, port: int = 80):
        require("ZOVRA_GetFileByName", "ZOVRA_GetDownloadPos", "ZOVRA_StopGetFile")
        super().__init__(camera.library)
        self.camera = camera
        _start(self, camera.native.ZOVRA_GetFileByName(camera.handle, remote_path.encode(), local_name.encode(), port),
               "ZOVRA_GetFileByName")

    @property
    def position(self) -> int:
        """0 to 80 while fetching, 80 to 99 while converting, 100 when done."""
        return int(self.camera.native.ZOVRA_GetDownloadPos(self.handle))

    def wait(self, timeout: float | None = None, on_progress: Callable[[int], Any] | None = None,
             interval: float = 0.1) -> bool:
        """Waits until the download is complete (True) or timeout seconds passed (False),
        calling on_progress on this thread whenever the position changed."""
        deadline = None if timeout is None else time.monotonic() + timeout
        last = None
        while True:
            pos = self.position
            if pos != last and on_progress is not None:
                on_progress(pos)
            last = pos
            if pos >= 100:
                return True
            if deadline is not None and time.monotonic() >= deadline:
                return False
            time.sleep(interval)

    def _stop(self) -> None:
        _ok(self.camera.native.ZOVRA_StopGetFile(self.handle), "ZOVRA_StopGetFile")


@dataclasses.dataclass(frozen=True)
class PlaybackUnit:
    """One H.264 access unit of a playback channel (Annex-B). A data channel also hands the
    36-byte head (head, with key_frame, sequence, time_ms, width and height read from it); a raw
    channel the unit alone (head empty, the other fields 0)."""
    unit: bytes
    head: bytes = b""
    key_frame: bool = False
    sequence: int = 0
    time_ms: int = 0
    width: int = 0
    height: int = 0

    HEAD = 36

    @classmethod
    def from_data(cls, data: bytes) -> "PlaybackUnit":
        """A data channel's unit: the 36-byte head, then the unit."""
        if len(data) < cls.HEAD:
            return cls(data)
        mark, = struct.unpack_from(">B", data, 12)
        width, height = struct.unpack_from(">HH", data, 16)
        sequence, time_ms = struct.unpack_from(">II", data, 24)
        return cls(data[cls.HEAD:], data[:cls.HEAD], mark == 209, sequence, time_ms, width, height)


class Playback(QueueChannel[PlaybackUnit]):
    """A playback channel of a recorded clip (RTSP); items are PlaybackUnit."""
    kind = "playback channel"

    def __init__(self, camera: Camera, path: str, on_unit: Callable[[PlaybackUnit], Any] | None, raw: bool,
                 rtsp_port: int,
                 queue_size: int):
        start, stop = (("ZOVRA_StartPlaybackRawData", "ZOVRA_StopPlaybackRawData") if raw
                       else ("ZOVRA_StartPlaybackData", "ZOVRA_StopPlaybackData"))
        require(start, stop)
        super().__init__(camera.library, on_unit, queue_size)
        self.camera = camera
        self._stop_export = stop
        self.raw = raw
        cb = self._callback(n.ZOVRA_PlaybackDataCallback, self._on_unit)
        _start(self, getattr(camera.native, start)(camera.handle, path.encode(), cb, None, rtsp_port), start)

    def _on_unit(self, _handle: int, data: int | None, length: int, _user: Any) -> int:
        raw = ctypes.string_at(data, length) if data and length else b""
        self._main.put(PlaybackUnit(raw) if self.raw else PlaybackUnit.from_data(raw))
        return 0

    def _stop(self) -> None:
        _ok(getattr(self.camera.native, self._stop_export)(self.handle), self._stop_export)


class JpegView(Channel):
    """The JPEG view: the library fetches the camera's picture about every 100 ms and draws it
    into window (an X11 window id on Linux)."""
    kind = "JPEG view"

    def __init__(self, camera: Camera, window: int, port: int = 80):
        require("ZOVRA_StartJpegData", "ZOVRA_StopJpegData")
        super().__init__(camera.library)
        self.camera = camera
        _start(self, camera.native.ZOVRA_StartJpegData(camera.handle, port, ctypes.c_void_p(window)),
               "ZOVRA_StartJpegData")

    def _stop(self) -> None:
        _ok(self.camera.native.ZOVRA_StopJpegData(self.handle), "ZOVRA_StopJpegData")


__all__ = ["Download", "JpegView", "Playback", "PlaybackUnit"]

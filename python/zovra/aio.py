"""asyncio: the camera's blocking steps (login, starting and closing channels, face-database
exchanges, snapshots, the logout) run in a worker thread, so the event loop never waits on the
network; channels deliver with `async for`.

    async with zovra.AsyncCamera("127.0.0.2", 8091, "admin", "secret") as cam:
        async with await cam.push() as push:
            async for result in push:
                ...
"""
from __future__ import annotations

import asyncio
import functools
import os
from pathlib import Path
from typing import Any, AsyncIterator, Callable, Generic, List, Mapping, TypeVar

from ._channel import ConnectionEvent, QueueChannel
from .api import (Camera, Clip, FaceEvent, FaceEvents, FaceRecord, Frame, ImportReport, Library, LiveStream, Push, PushConfig,
                  PushResult, RecognitionLog, SerialChannel, SerialData, SnapshotLog, _check_int, _check_port,
                  _check_text)
from .errors import Error
from .events import AlarmPush, AlarmPushEvent
from . import _native as n

T = TypeVar("T")
R = TypeVar("R")


async def _run(fn: Callable[..., R], *args: Any, **kw: Any) -> R:
    return await asyncio.get_running_loop().run_in_executor(None, functools.partial(fn, *args, **kw))


class AsyncChannel(Generic[T]):
    """A channel for asyncio: `async for item in channel` (ends when the channel closes),
    `await channel.get(timeout)`, `await channel.close()` (in a worker thread) and
    `async with`. sync is the underlying QueueChannel."""

    def __init__(self, channel: QueueChannel[T]):
        self.sync = channel

    def __aiter__(self) -> AsyncIterator[T]:
        """`async for item in channel`: the items as they come, until the channel closes."""
        return self.sync.__aiter__()

    async def get(self, timeout: float | None = None) -> T:
        """The next item; asyncio.TimeoutError after timeout seconds, EOFError once closed and
        drained."""
        it = self.sync.__aiter__()
        try:
            return await asyncio.wait_for(it.__anext__(), timeout)
        except StopAsyncIteration:
            raise EOFError("channel closed") from None

    def connection_events(self) -> AsyncIterator[ConnectionEvent]:
        """`async for event in channel.connection_events()`: ConnectionLost / Reconnected as
        they come (for a channel started without on_connection)."""
        return self.sync.aconnection_events()

    @property
    def connected(self) -> bool:
        """The channel's connection state (see Channel.connected)."""
        return self.sync.connected

    @property
    def closed(self) -> bool:
        """True once closed."""
        return self.sync.closed

    @property
    def handle(self) -> int:
        """The library's handle of the channel."""
        return self.sync.handle

    async def close(self) -> None:
        """Stops the channel in a worker thread (see Channel.close)."""
        await _run(self.sync.close)

    async def __aenter__(self) -> "AsyncChannel[T]":
        return self

    async def __aexit__(self, *exc: object) -> None:
        await self.close()


class AsyncFaces:
    """The face database of an AsyncCamera: the methods of Faces, each awaited (every call is
    one exchange with the camera, done in a worker thread)."""

    def __init__(self, camera: Camera):
        self._faces = camera.faces

    async def count(self) -> int:
        """The number of records."""
        return await _run(self._faces.count)

    async def list(self, start: int = 0, count: int | None = None) -> List[FaceRecord]:
        """Records from start (count: all that remain)."""
        return await _run(self._faces.list, start, count)

    async def add(self, record: FaceRecord, jpeg: bytes | None = None) -> None:
        """Adds a record, with its picture when jpeg is given."""
        await _run(self._faces.add, record, jpeg)

    async def update(self, record: FaceRecord) -> None:
        """Replaces the record of record.face_id."""
        await _run(self._faces.update, record)

    async def delete(self, face_id: int) -> None:
        """Deletes the record of face_id."""
        await _run(self._faces.delete, face_id)

    async def delete_all(self) -> None:
        """Empties the database."""
        await _run(self._faces.delete_all)

    async def picture(self, face_id: int) -> bytes:
        """The stored JPEG of face_id."""
        return await _run(self._faces.picture, face_id)

    async def current(self) -> FaceEvent:
        """The current detection with its picture."""
        return await _run(self._faces.current)

    async def logs(self, query_a: int = 0, query_b: int = 0) -> List[RecognitionLog]:
        """Recognition-log records."""
        return await _run(self._faces.logs, query_a, query_b)

    async def snapshot_logs(self, query_a: int = 0, query_b: int = 0) -> List[SnapshotLog]:
        """Snapshot-log records."""
        return await _run(self._faces.snapshot_logs, query_a, query_b)

    async def import_folder(self, folder: str | os.PathLike[str],
                            records: Mapping[str, FaceRecord] | Callable[[Path, int], FaceRecord | None] | None = None,
                            *, first_id: int = 1,
                            progress: Callable[[Path, Error | None], Any] | None = None) -> ImportReport:
        """Faces.import_folder() in a worker thread (progress is called there)."""
        return await _run(self._faces.import_folder, folder, records, first_id=first_id, progress=progress)


class AsyncCamera:
    """A Camera for asyncio: `async with zovra.AsyncCamera(address, port, user, password)` logs
    in in a worker thread (arguments as Camera's, checked at once) and logs out the same way,
    closing every channel opened through it. sync is the Camera once open."""

    def __init__(self, address: str, port: int = 8091, user: str = "admin", password: str = "", *,
                 flag: int = 0, library: Library | None = None):
        for name, text in (("address", address), ("user", user), ("password", password)):
            _check_text(name, text)
        _check_port("port", port)
        _check_int("flag", flag, 0, 255)
        self._args = (address, port, user, password)
        self._kw: dict[str, Any] = {"flag": flag, "library": library or Library.current()}
        self._camera: Camera | None = None

    @property
    def sync(self) -> Camera:
        """The underlying Camera (RuntimeError before open())."""
        if self._camera is None:
            raise RuntimeError("AsyncCamera is not open: use `async with` or `await camera.open()`")
        return self._camera

    @property
    def faces(self) -> AsyncFaces:
        """The face database, with awaitable calls."""
        return AsyncFaces(self.sync)

    async def open(self) -> "AsyncCamera":
        """Logs in (in a worker thread); `async with` calls it."""
        if self._camera is None:
            self._camera = await _run(Camera, *self._args, **self._kw)
        return self

    async def close(self) -> None:
        """Closes the camera's channels and logs out, in a worker thread."""
        if self._camera is not None:
            await _run(self._camera.close)

    async def __aenter__(self) -> "AsyncCamera":
        return await self.open()

    async def __aexit__(self, *exc: object) -> None:
        await self.close()

    async def push(self, config: PushConfig | n.ZOVRA_FaceTempConfig | None = None, *,
                   on_connection: Callable[[ConnectionEvent], Any] | None = None,
                   queue_size: int = 256) -> AsyncChannel[PushResult]:
        """Starts the face-and-temperature push (in a worker thread); results with
        `async for`."""
        cam = self.sync
        ch: Push = await _run(cam.push, config, on_connection=on_connection, queue_size=queue_size)
        return AsyncChannel(ch)

    async def live(self, *, raw: bool = False, stream_type: int = 1, variant: int = 0, request_word: int = 0,
                   on_connection: Callable[[ConnectionEvent], Any] | None = None,
                   queue_size: int = 256) -> AsyncChannel[Frame]:
        """Starts a live stream (see Camera.live); frames with `async for`."""
        cam = self.sync
        ch: LiveStream = await _run(cam.live, raw=raw, stream_type=stream_type, variant=variant,
                                    request_word=request_word, on_connection=on_connection, queue_size=queue_size)
        return AsyncChannel(ch)

    async def serial(self, port: int = 1, *, queue_size: int = 256) -> AsyncChannel[SerialData]:
        """Opens the transparent serial channel; its data with `async for`, sends with
        `await channel.sync.send(...)` in a worker thread of your own or run_in_executor."""
        cam = self.sync
        ch: SerialChannel = await _run(cam.serial, port, queue_size=queue_size)
        return AsyncChannel(ch)

    async def face_events(self, *, queue_size: int = 256) -> AsyncChannel[FaceEvent]:
        """Starts the session's face-event thread; the events with `async for`."""
        cam = self.sync
        ch: FaceEvents = await _run(cam.faces.events, queue_size=queue_size)
        return AsyncChannel(ch)

    async def alarm_push(self, mode: int = 0, *, on_connection: Callable[[ConnectionEvent], Any] | None = None,
                         queue_size: int = 256) -> AsyncChannel[AlarmPushEvent]:
        """Starts an alarm push (see Camera.alarm_push); its events with `async for`."""
        cam = self.sync
        ch: AlarmPush = await _run(cam.alarm_push, mode, on_connection=on_connection, queue_size=queue_size)
        return AsyncChannel(ch)

    async def snapshot(self, *, port: int = 80, timeout_ms: int = 3000) -> bytes:
        """Camera.snapshot() in a worker thread."""
        return await _run(self.sync.snapshot, port=port, timeout_ms=timeout_ms)

    async def records(self, start: int, end: int, *, port: int = 80) -> list[Clip]:
        """Camera.records() in a worker thread."""
        return await _run(self.sync.records, start, end, port=port)

    def __repr__(self) -> str:
        return f"<zovra.AsyncCamera {self._args[0]}:{self._args[1]} {'open' if self._camera else 'not open'}>"


__all__ = ["AsyncCamera", "AsyncChannel", "AsyncFaces"]

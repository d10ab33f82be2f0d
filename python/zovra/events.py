"""Alarms and camera events (alarm listener, alarm output, alarm push, record-event and plate
listeners), heartbeat and LAN search. With a library that lacks an export, its call raises
NotAvailableError."""
from __future__ import annotations

import ctypes
import dataclasses
import ipaddress
from typing import Any, Callable

from . import _native as n
from ._channel import ConnectionEvent, ConnectionLost, QueueChannel, Reconnected, _Enter
from .api import EXCEPTION_CHANNELS, Camera, Library, _ok, _start, require


@dataclasses.dataclass(frozen=True)
class Alarm:
    """One alarm datagram from a camera (ZOVRA_AlarmRecord) and its sender."""
    source: str
    port: int
    kind: int
    number: int
    state: int
    extra: int


@dataclasses.dataclass(frozen=True)
class AlarmPushEvent:
    """An alarm-push call: state and the data as the library hands them (see
    ZOVRA_AlarmPushCallback); entries holds the alarm table's first count entries when state is 1."""
    handle: int
    state: int
    data: bytes
    entries: tuple[tuple[int, int, int, int], ...]


@dataclasses.dataclass(frozen=True)
class RecordEvent:
    source: str
    port: int
    info: bytes  # the 312-byte ZOVRA_RecordEventInfo head
    payload: bytes


@dataclasses.dataclass(frozen=True)
class PlateEvent:
    info: bytes  # the 128-byte ZOVRA_PlateInfo head
    payload: bytes


@dataclasses.dataclass(frozen=True)
class HeartbeatState:
    handle: int
    alive: bool  # status 0: the camera answered in time


@dataclasses.dataclass(frozen=True)
class Device:
    """A camera found by discover()."""
    address: str
    identity: bytes
    device_class: int
    record: bytes  # the whole ZOVRA_LanSearchRecord


def _source(src: Any) -> tuple[str, int]:
    s = src.contents
    return s.ip.decode("ascii", "replace"), s.port


class _ProcessListener(QueueChannel[Any]):
    """A listener that exists at most once per process (no login)."""
    _start_export = ""
    _stop_export = ""
    _callback_type = ""
    _on_call: Callable[..., None]  # the subclass's conversion of one call

    def __init__(self, handler: Callable[[Any], Any] | None, queue_size: int, library: Library | None):
        require(self._start_export, self._stop_export)
        lib = library or Library.current()
        super().__init__(lib, handler, queue_size)
        cb = self._callback(getattr(n, self._callback_type), self._on_call)
        _ok(getattr(lib.native, self._start_export)(cb, None), self._start_export)
        self.handle = 0
        lib._adopt(self)

    def _stop(self) -> None:
        _ok(getattr(self._library.native, self._stop_export)(), self._stop_export)


class AlarmListener(_ProcessListener):
    """The process's alarm listener on UDP port 6791; items are Alarm."""
    kind = "alarm listener"
    _start_export, _stop_export, _callback_type = "ZOVRA_StartAlarmListen", "ZOVRA_StopAlarmListen", "ZOVRA_AlarmCallback"

    def __init__(self, on_alarm: Callable[[Alarm], Any] | None = None, *, queue_size: int = 256,
                 library: Library | None = None):
        super().__init__(on_alarm, queue_size, library)

    def _on_call(self, source: Any, record: Any, _user: Any) -> None:
        ip, port = _source(source)
        r = record.contents
        self._main.put(Alarm(ip, port, r.kind, r.number, r.state, r.extra))


class RecordEventListener(_ProcessListener):
    """The process's record-event listener on TCP port 7791; items are RecordEvent."""
    kind = "record-event listener"
    _start_export, _stop_export, _callback_type = ("ZOVRA_StartIceRecListen", "ZOVRA_StopIceRecListen",
                                                   "ZOVRA_RecordEventCallback")

    def __init__(self, on_event: Callable[[RecordEvent], Any] | None = None, *, queue_size: int = 256,
                 library: Library | None = None):
        super().__init__(on_event, queue_size, library)

    def _on_call(self, source: Any, info: Any, payload: int | None, length: int, _user: Any) -> None:
        ip, port = _source(source)
        self._main.put(RecordEvent(ip, port, ctypes.string_at(info, ctypes.sizeof(n.ZOVRA_RecordEventInfo)),
                                   ctypes.string_at(payload, length) if payload and length > 0 else b""))


class PlateListener(_ProcessListener):
    """The process's plate-recognition listener on TCP port 7795; items are PlateEvent."""
    kind = "plate listener"
    _start_export, _stop_export, _callback_type = "ZOVRA_StartVLPRListen", "ZOVRA_StopVLPRListen", "ZOVRA_PlateCallback"

    def __init__(self, on_plate: Callable[[PlateEvent], Any] | None = None, *, queue_size: int = 256,
                 library: Library | None = None):
        super().__init__(on_plate, queue_size, library)

    def _on_call(self, info: Any, payload: int | None, length: int, _user: Any) -> None:
        self._main.put(PlateEvent(ctypes.string_at(info, ctypes.sizeof(n.ZOVRA_PlateInfo)),
                                  ctypes.string_at(payload, length) if payload and length > 0 else b""))


def alarm_output(address: str, output: int, state: int, *, library: Library | None = None) -> None:
    """Sets alarm output `output` of the camera at address to state (one datagram, no reply)."""
    require("ZOVRA_AlarmOutputControl")
    lib = library or Library.current()
    _ok(lib.native.ZOVRA_AlarmOutputControl(address.encode(), output, state), "ZOVRA_AlarmOutputControl")


class AlarmPush(QueueChannel[AlarmPushEvent]):
    """A camera's alarm push (mode 0 alarm tables, 1 value pairs); items are AlarmPushEvent. Its
    connection problems arrive as exception events (on_exception, and the library's)."""
    kind = "alarm push"

    def __init__(self, camera: Camera, mode: int, on_alarm: Callable[[AlarmPushEvent], Any] | None,
                 on_exception: Callable[[Any], Any] | None, on_connection: Callable[[ConnectionEvent], Any] | None,
                 queue_size: int):
        require("ZOVRA_StartIceAlarmPush", "ZOVRA_StopIceAlarmPush")
        super().__init__(camera.library, on_alarm, queue_size)
        self.camera = camera
        self._on_exception = on_exception
        self._track_connection(on_connection)
        cb = self._callback(n.ZOVRA_AlarmPushCallback, self._on_call)
        _start(self, camera.native.ZOVRA_StartIceAlarmPush(camera.handle, mode, cb, None), "ZOVRA_StartIceAlarmPush")

    def _on_call(self, handle: int, state: int, data: int | None, length: int, _user: Any) -> None:
        raw = ctypes.string_at(data, length) if data and length > 0 else b""
        entries: tuple[tuple[int, int, int, int], ...] = ()
        if state == 1 and length == ctypes.sizeof(n.ZOVRA_AlarmPushRecord):
            rec = n.ZOVRA_AlarmPushRecord.from_buffer_copy(raw)
            rows = (rec.entries[i] for i in range(min(rec.count, n.ZOVRA_ALARM_PUSH_ENTRIES)))
            entries = tuple((r[0], r[1], r[2], r[3]) for r in rows)
        self._main.put(AlarmPushEvent(handle, state, raw, entries))

    def _exception(self, ev: Any) -> None:
        self._connection_changed(ev.connection_event(self.handle))
        if self._on_exception is not None:
            with _Enter(self):
                self._on_exception(ev)

    def _stop(self) -> None:
        _ok(self.camera.native.ZOVRA_StopIceAlarmPush(self.handle), "ZOVRA_StopIceAlarmPush")


class Heartbeat(QueueChannel[HeartbeatState]):
    """A heartbeat to a camera (no login): one device request every interval_ms; items are
    HeartbeatState. A camera that stops answering is a ConnectionLost (code: the status), one
    that answers again a Reconnected, at on_connection or in connection_events()."""
    kind = "heartbeat"

    def __init__(self, address: str, interval_ms: int = 1000,
                 on_state: Callable[[HeartbeatState], Any] | None = None, *, queue_size: int = 256,
                 on_connection: Callable[[ConnectionEvent], Any] | None = None, library: Library | None = None):
        require("ZOVRA_StartHeartbeat", "ZOVRA_StopHeartbeat")
        lib = library or Library.current()
        super().__init__(lib, on_state, queue_size)
        self._track_connection(on_connection)
        cb = self._callback(n.ZOVRA_HeartbeatCallback, self._on_call)
        _start(self, lib.native.ZOVRA_StartHeartbeat(address.encode(), interval_ms, cb, None), "ZOVRA_StartHeartbeat")

    def _on_call(self, handle: int, state: Any, _user: Any) -> None:
        status = state.contents.status
        if status == 0:
            self._connection_changed(Reconnected(handle, 0))
        else:
            self._connection_changed(ConnectionLost(handle, status, "the camera did not answer in time"))
        self._main.put(HeartbeatState(handle, status == 0))

    def _stop(self) -> None:
        _ok(self._library.native.ZOVRA_StopHeartbeat(self.handle), "ZOVRA_StopHeartbeat")


def discover(quiet_ms: int = 1000, max_devices: int = 64, *, library: Library | None = None) -> list[Device]:
    """Searches the LAN for cameras (broadcast) until no answer arrived for quiet_ms; blocks at
    least that long. Only ever inside a network you are allowed to search."""
    require("ZOVRA_Lan_Search")
    lib = library or Library.current()
    records = (n.ZOVRA_LanSearchRecord * max_devices)()
    _ok(lib.native.ZOVRA_Lan_Search(records, max_devices, quiet_ms), "ZOVRA_Lan_Search")
    found = []
    for r in records:
        identity = bytes(r.identity)
        if identity == b"\0" * 6:
            break
        found.append(Device(str(ipaddress.IPv4Address(bytes(r.address))), identity, r.deviceClass, bytes(r)))
    return found


EXCEPTION_CHANNELS["alarm push"] = AlarmPush


__all__ = ["Alarm", "AlarmListener", "AlarmPush", "AlarmPushEvent", "Device", "Heartbeat", "HeartbeatState",
           "PlateEvent", "PlateListener", "RecordEvent", "RecordEventListener", "alarm_output", "discover"]

"""zovra: client library for network cameras that screen people for body temperature and
recognise faces, over the library's C interface (libzovra.so.1; zovra.dll on Windows).

    import zovra
    with zovra.Library():
        with zovra.Camera("127.0.0.2", 8091, "admin", "secret") as cam:
            with cam.push(zovra.PushConfig(mode="raw")) as push:
                for result in push.results(timeout=5, limit=10):
                    print([f.temperature for f in result.faces])

With asyncio, zovra.AsyncCamera does the blocking steps in a worker thread:

    async with zovra.AsyncCamera("127.0.0.2", 8091, "admin", "secret") as cam:
        async with await cam.push() as push:
            async for result in push: ...

zovra.native is the generated ctypes binding of every export, structure, callback type and
code of zovra.h (zovra.native.lib() the loaded library).
"""
from . import _native
from ._channel import Channel, ConnectionEvent, ConnectionLost, QueueChannel, Reconnected
from .api import (Camera, Clip, ExceptionCode, ExceptionEvent, Face, FaceEvent, FaceEvents, FaceImport, FaceRecord,
                  Faces, Frame, FrameInfo, FrameKind, ImportReport, Library, LiveStream, MaskMessage,
                  NotAvailableError, Push, PushConfig, PushMode, PushResult, Ptz, RecognitionLog,
                  RecognitionSettings, SerialChannel, SerialData, SnapshotLog, ThermalFrame)
# Further channels; each raises NotAvailableError with a library that lacks its exports.
from .audio import AudioSend, Talk, set_talk_params
from .decoder import Decoder
from .events import (Alarm, AlarmListener, AlarmPush, AlarmPushEvent, Device, Heartbeat, HeartbeatState, PlateEvent,
                     PlateListener, RecordEvent, RecordEventListener, alarm_output, discover)
from .media import Download, JpegView, Playback, PlaybackUnit
from .errors import (AudioRefusedError, CallbackContextError, ConnectError, DecoderError, Error, ErrorCode,
                     FaceDbCode, FaceDbConnectError, FaceDbError, FaceDbInvalidHandleError, FaceDbInvalidParamError,
                     FaceDbLoginError, FaceDbNetworkError, FaceDbNotInitialisedError, FaceDbOutOfMemoryError,
                     InvalidHandleError, InvalidParamError, LoginFailedError, LoginRefusedError, NetworkError,
                     NotAPictureError, NotInitialisedError, OutOfMemoryError, PictureCode, PictureConnectError,
                     PictureError, PictureNetworkError, code_name, error_for)
from .aio import AsyncCamera, AsyncChannel, AsyncFaces
from . import native

__version__ = "1.2.0"

__all__ = [
    "Alarm", "AlarmListener", "AlarmPush", "AlarmPushEvent", "AsyncCamera", "AsyncChannel", "AsyncFaces",
    "AudioSend", "Decoder", "Device", "Download", "Heartbeat", "HeartbeatState", "JpegView", "NotAvailableError",
    "PlateEvent", "PlateListener", "Playback", "PlaybackUnit", "RecordEvent", "RecordEventListener", "Talk",
    "alarm_output", "discover", "set_talk_params",
    "AudioRefusedError", "CallbackContextError", "Camera", "Channel", "Clip", "ConnectError", "ConnectionEvent",
    "ConnectionLost", "DecoderError", "Error", "ErrorCode", "ExceptionCode", "ExceptionEvent", "Face", "FaceDbCode",
    "FaceDbConnectError", "FaceDbError", "FaceDbInvalidHandleError", "FaceDbInvalidParamError", "FaceDbLoginError",
    "FaceDbNetworkError", "FaceDbNotInitialisedError", "FaceDbOutOfMemoryError", "FaceEvent", "FaceEvents",
    "FaceImport", "FaceRecord", "Faces", "Frame", "FrameInfo", "FrameKind", "ImportReport", "InvalidHandleError",
    "InvalidParamError", "Library", "LiveStream", "LoginFailedError", "LoginRefusedError", "MaskMessage",
    "NetworkError", "NotAPictureError", "NotInitialisedError", "OutOfMemoryError", "PictureCode",
    "PictureConnectError", "PictureError", "PictureNetworkError", "Ptz", "Push", "PushConfig", "PushMode",
    "PushResult", "QueueChannel", "RecognitionLog", "RecognitionSettings", "Reconnected", "SerialChannel",
    "SerialData", "SnapshotLog", "ThermalFrame", "code_name", "error_for", "native",
]

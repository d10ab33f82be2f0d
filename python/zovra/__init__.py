"""zovra: client library for network cameras that screen people for body temperature and
recognise faces, over the library's C interface (libzovra.so.1).

    import zovra
    with zovra.Library():
        with zovra.Camera("127.0.0.2", 8091, "admin", "secret") as cam:
            with cam.push(zovra.PushConfig(mode="raw")) as push:
                for result in push.results(timeout=5, limit=10):
                    print([f.temperature for f in result.faces])

zovra.native is the generated ctypes binding of every export, structure, callback type and
code of zovra.h (zovra.native.lib() the loaded library).
"""
from . import _native
from ._channel import Channel, QueueChannel
from .api import (Camera, Clip, ExceptionEvent, Face, FaceEvent, FaceEvents, FaceImport, FaceRecord, Faces,
                  Frame, ImportReport, Library, LiveStream, MaskMessage, NotAvailableError, Push, PushConfig,
                  PushResult, Ptz, SerialChannel, SerialData)
# Further channels; each raises NotAvailableError with a library that lacks its exports.
from .audio import AudioSend, Talk, set_talk_params
from .decoder import Decoder
from .events import (Alarm, AlarmListener, AlarmPush, AlarmPushEvent, Device, Heartbeat, HeartbeatState, PlateEvent,
                     PlateListener, RecordEvent, RecordEventListener, alarm_output, discover)
from .media import Download, JpegView, Playback, PlaybackUnit
from .errors import (AudioRefusedError, CallbackContextError, ConnectError, DecoderError, Error, FaceDbError,
                     InvalidHandleError, InvalidParamError, LoginRefusedError, NetworkError, NotInitialisedError,
                     OutOfMemoryError, PictureError, code_name, error_for)
from . import native

__version__ = "1.0.0"

__all__ = [
    "Alarm", "AlarmListener", "AlarmPush", "AlarmPushEvent", "AudioSend", "Decoder", "Device", "Download",
    "Heartbeat", "HeartbeatState", "JpegView", "NotAvailableError", "PlateEvent", "PlateListener", "Playback",
    "PlaybackUnit", "RecordEvent", "RecordEventListener", "Talk", "alarm_output", "discover", "set_talk_params",
    "AudioRefusedError", "CallbackContextError", "Camera", "Channel", "Clip", "ConnectError", "DecoderError",
    "Error", "ExceptionEvent", "Face", "FaceDbError", "FaceEvent", "FaceEvents", "FaceImport", "FaceRecord",
    "Faces", "Frame", "ImportReport", "InvalidHandleError", "InvalidParamError", "Library", "LiveStream",
    "LoginRefusedError", "MaskMessage", "NetworkError", "NotInitialisedError", "OutOfMemoryError",
    "PictureError", "Ptz", "Push", "PushConfig", "PushResult", "QueueChannel", "SerialChannel", "SerialData",
    "code_name", "error_for", "native",
]

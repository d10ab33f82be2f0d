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
                  Frame, ImportReport, Library, LiveStream, MaskMessage, Push, PushConfig, PushResult, Ptz,
                  SerialChannel, SerialData)
from .errors import (AudioRefusedError, CallbackContextError, ConnectError, DecoderError, Error, FaceDbError,
                     InvalidHandleError, InvalidParamError, LoginRefusedError, NetworkError, NotInitialisedError,
                     OutOfMemoryError, PictureError, code_name, error_for)
from . import native

__version__ = "1.0.0"

__all__ = [
    "AudioRefusedError", "CallbackContextError", "Camera", "Channel", "Clip", "ConnectError", "DecoderError",
    "Error", "ExceptionEvent", "Face", "FaceDbError", "FaceEvent", "FaceEvents", "FaceImport", "FaceRecord",
    "Faces", "Frame", "ImportReport", "InvalidHandleError", "InvalidParamError", "Library", "LiveStream",
    "LoginRefusedError", "MaskMessage", "NetworkError", "NotInitialisedError", "OutOfMemoryError",
    "PictureError", "Ptz", "Push", "PushConfig", "PushResult", "QueueChannel", "SerialChannel", "SerialData",
    "code_name", "error_for", "native",
]

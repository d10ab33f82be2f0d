"""Talk (16-bit PCM encoded and paced by the library) and audio send (ready-encoded packets).
With a library that lacks an export, its call raises NotAvailableError."""
from __future__ import annotations

import ctypes
import time

from . import _native as n
from ._channel import Channel
from .api import Camera, Library, _buffer, _ok, _raise_last, _start, require


def set_talk_params(sample_rate: int = 8000, frame_size: int = 512, *, library: Library | None = None) -> None:
    """The process's talk parameters: frame size 640 encodes A-law, anything else 512 bytes
    (mu-law or pass-through); the sample rate applies to every packet from now on."""
    require("ZOVRA_SetTalkParam")
    lib = library or Library.current()
    p = n.ZOVRA_TalkParam(0, sample_rate, 0, frame_size)
    _ok(lib.native.ZOVRA_SetTalkParam(ctypes.byref(p)), "ZOVRA_SetTalkParam")


class Talk(Channel):
    """A talk channel to a camera: send_pcm() hands 16-bit little-endian mono PCM to it."""
    kind = "talk channel"

    def __init__(self, camera: Camera, coder_mode: int = 0):
        require("ZOVRA_StartTalk", "ZOVRA_TalkSendPCM", "ZOVRA_StopTalk")
        super().__init__(camera.library)
        self.camera = camera
        h = camera.native.ZOVRA_StartTalk(camera.handle, coder_mode)
        if h == 0:
            _raise_last("ZOVRA_StartTalk")
        _start(self, h, "ZOVRA_StartTalk")

    def send_pcm(self, pcm: bytes, *, timeout: float | None = None) -> int:
        """Hands PCM to the channel and returns the bytes it took (fewer when its input is
        full). With timeout, keeps handing the rest in as the channel sends, for up to timeout
        seconds, and returns the total taken."""
        buf, size = _buffer(pcm)
        taken = 0
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            r = self.camera.native.ZOVRA_TalkSendPCM(self.handle, buf[taken:] if taken else buf, size - taken)
            if r < 0:
                _raise_last("ZOVRA_TalkSendPCM")
            taken += r
            if taken >= size or deadline is None or time.monotonic() >= deadline:
                return taken
            time.sleep(0.02)

    def _stop(self) -> None:
        _ok(self.camera.native.ZOVRA_StopTalk(self.handle), "ZOVRA_StopTalk")


class AudioSend(Channel):
    """An audio-send channel: send() sends one packet of audio the application encoded."""
    kind = "audio-send channel"

    def __init__(self, camera: Camera):
        require("ZOVRA_StartAudioSend", "ZOVRA_AudioSend", "ZOVRA_StopAudioSend")
        super().__init__(camera.library)
        self.camera = camera
        h = camera.native.ZOVRA_StartAudioSend(camera.handle)
        if h == 0:
            _raise_last("ZOVRA_StartAudioSend")
        _start(self, h, "ZOVRA_StartAudioSend")

    def send(self, data: bytes) -> None:
        """Sends one packet (at most 10,204 bytes) on the caller's thread."""
        buf, size = _buffer(data)
        if self.camera.native.ZOVRA_AudioSend(self.handle, buf, size, 0) != 1:
            _raise_last("ZOVRA_AudioSend")

    def _stop(self) -> None:
        if self.camera.native.ZOVRA_StopAudioSend(self.handle) != 0:
            _raise_last("ZOVRA_StopAudioSend")


__all__ = ["AudioSend", "Talk", "set_talk_params"]

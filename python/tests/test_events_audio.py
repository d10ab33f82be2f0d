"""Alarm push, heartbeat, talk, audio send and decoder sessions through the Pythonic layer
against camsim on loopback."""
from __future__ import annotations

import time

import pytest

import zovra

from test_channels import wait_for


def test_alarm_push_tables_and_exception_routing(start_camsim, library):
    sim = start_camsim("--alarm-push", "150")
    problems = []
    with zovra.Camera(sim.address, sim.port, "admin", "admin") as cam:
        with cam.alarm_push(mode=0, on_exception=problems.append) as push:
            events = list(push.results(timeout=4, limit=2))
            sim.stop()
            assert wait_for(lambda: problems, 6)
    active = [e for e in events if e.state == 1]
    assert active, events
    assert active[0].entries[:2] == ((1, 2, 3, 4), (5, 6, 7, 8))
    assert all(e.handle == push.handle for e in events)
    assert problems[0].login_handle == -1 and problems[0].stream_handle == push.handle


def test_heartbeat_reports_a_live_camera_and_a_silent_one(start_camsim, library):
    sim = start_camsim("--device-answer", "camera")
    with zovra.Heartbeat(sim.address, 100) as beat:
        states = list(beat.results(timeout=4, limit=3))
    assert len(states) == 3 and all(s.alive and s.handle == beat.handle for s in states)
    silent = start_camsim("--device-answer", "camera", "--device-mode", "silent")
    with zovra.Heartbeat(silent.address, 50) as beat:
        assert not beat.get(timeout=4).alive
        assert isinstance(next(beat.connection_events(timeout=4)), zovra.ConnectionLost) and not beat.connected


def test_talk_takes_pcm_and_audio_send_sends_packets(camera):
    zovra.set_talk_params(8000, 512)
    with camera.talk() as talk:
        assert talk.send_pcm(bytes(5120)) == 5120
    with camera.audio_send() as audio:
        audio.send(bytes(320))
        with pytest.raises(zovra.InvalidParamError):
            audio.send(bytes(10205))
    with pytest.raises(zovra.InvalidHandleError):
        talk.send_pcm(bytes(512))


def test_decoder_session_configuration(start_camsim, library):
    sim = start_camsim("--decoder")
    with zovra.Decoder(sim.address, sim.port, "admin", "admin") as dec:
        assert len(dec.get_config(0)) > 0
        dec.set_config(3)
        with pytest.raises(zovra.DecoderError) as e:
            dec.set_config(2, bytes(20))  # network settings of all zeros fail the local check
        assert e.value.name == "ZOVRA_DEC_BAD_NET"
    plain = start_camsim("--device-answer", "camera")
    with zovra.Decoder(plain.address, plain.port, "admin", "admin") as dec:
        with pytest.raises(zovra.DecoderError) as e:
            dec.get_config(0)
        assert e.value.name == "ZOVRA_ERR_NO_CONFIG"

"""Each channel kind end to end through the Pythonic layer against camsim, and how callbacks
reach Python: worker threads, queues, asyncio, exceptions, stops from inside a callback."""
from __future__ import annotations

import asyncio
import gc
import logging
import threading
import time

import pytest

import zovra

from conftest import HTTP_PORT


def wait_for(condition, timeout=4.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.01)
    return condition()


def test_push_results_queue_up_with_temperatures(camera):
    with camera.push(zovra.PushConfig(mode="raw")) as push:
        results = list(push.results(timeout=4, limit=15))
    assert len(results) == 15
    assert all(r.handle == push.handle for r in results)
    assert any(f.temperature > 30 for r in results for f in r.faces), "no face got a temperature"
    assert push.closed
    assert list(push.results(timeout=0.1)) == []  # closed and drained: the iteration ends


def test_push_thermal_frame_is_a_whole_copy_until_the_push_closes(camera):
    with camera.push(zovra.PushConfig(mode="raw")) as push:
        assert wait_for(lambda: push.thermal_frame() is not None, 6)
        frame = push.thermal_frame()
        assert frame is not None
        assert (frame.width, frame.height) in {(192, 256), (256, 192), (160, 120)}
        assert len(frame.values) == frame.width * frame.height
        assert 0 <= frame.vertical_offset < 1
        assert 10 < frame.celsius(frame.width - 1, frame.height - 1) < 45
    with pytest.raises(zovra.InvalidHandleError):
        push.thermal_frame()


def test_push_callback_runs_on_a_worker_thread_and_may_block_briefly(camera):
    seen: list[int] = []

    def on_result(result):
        seen.append(threading.get_ident())
        time.sleep(0.3)  # the push's reader waits; nothing deadlocks

    push = camera.push(on_result=on_result, on_mask=lambda m: None)
    assert wait_for(lambda: len(seen) >= 3)
    t = time.monotonic()
    push.close()
    assert time.monotonic() - t < 4
    assert threading.get_ident() not in seen
    with pytest.raises(TypeError, match="no queue"):
        push.get(timeout=0.1)


def test_exception_in_a_callback_is_logged_raised_again_and_the_worker_goes_on(camera, caplog):
    calls = []

    def on_result(result):
        calls.append(result)
        if len(calls) == 1:
            raise ValueError("bad result handler")

    push = camera.push(on_result=on_result)
    with caplog.at_level(logging.ERROR, logger="zovra"):
        assert wait_for(lambda: len(calls) >= 3), "the worker stopped after the exception"
    assert any("exception in a callback of push" in r.message and r.exc_info for r in caplog.records)
    with pytest.raises(ValueError, match="bad result handler"):
        push.close()
    assert push.closed
    push.close()  # raised once only


def test_stopping_a_channel_from_its_own_callback_is_refused(camera):
    outcome: list[BaseException | None] = []
    box: list[zovra.Push] = []

    def on_result(result):
        if box and not outcome:
            try:
                box[0].close()
                outcome.append(None)
            except BaseException as e:
                outcome.append(e)

    push = camera.push(on_result=on_result)
    box.append(push)
    assert wait_for(lambda: outcome)
    assert isinstance(outcome[0], zovra.CallbackContextError)
    assert outcome[0].name == "ZOVRA_ERR_INVALID_PARAM" and "own callback" in str(outcome[0])
    n = push.delivered
    assert wait_for(lambda: push.delivered > n), "the push stopped"
    push.close()


def test_asyncio_iteration_ends_when_the_channel_closes(camera):
    async def main():
        push = camera.push()
        got = []

        async def consume():
            async for result in push:
                got.append(result)
                if len(got) == 5:
                    await asyncio.get_running_loop().run_in_executor(None, push.close)
        await asyncio.wait_for(consume(), 10)
        return got
    got = asyncio.run(main())
    assert len(got) >= 5 and all(isinstance(r, zovra.PushResult) for r in got)


def test_bounded_queue_drops_the_oldest(camera):
    push = camera.push(queue_size=2)
    assert wait_for(lambda: push.delivered >= 6)
    push.close()
    assert push.dropped >= 4
    assert len(list(push.results(timeout=0))) == 2


def test_channel_the_application_dropped_keeps_its_callbacks_until_cleanup(camsim):
    calls = []
    with zovra.Library() as lib:
        cam = zovra.Camera(camsim.address, camsim.port, "admin", "admin")
        cam.push(on_result=calls.append)  # no reference kept
        gc.collect()
        assert wait_for(lambda: len(calls) >= 5)
        (push,) = [c for c in lib._channels if isinstance(c, zovra.Push)]
    assert push.closed  # the clean-up stopped it
    n = len(calls)
    time.sleep(0.3)
    assert len(calls) == n


@pytest.mark.parametrize("raw", [False, True])
def test_live_stream_frames(camera, raw):
    with camera.live(raw=raw) as live:
        frames = list(live.results(timeout=4, limit=12))
    kinds = [f.kind for f in frames]
    assert "video" in kinds and "audio" in kinds
    if raw:
        video = next(f for f in frames if f.kind == "video")
        assert video.info["mediaType"] == 1 and video.info["coding"] == 2
    else:
        assert kinds[0] == "header"
        assert frames[0].info == {"width": 1920, "height": 1080, "kind": 1}
        assert all(f.data[:3] == b"INF" for f in frames[1:])


def test_live_stream_exception_events_reach_stream_and_library(start_camsim):
    sim = start_camsim()
    stream_events, library_events = [], []
    with zovra.Library(on_exception=library_events.append):
        cam = zovra.Camera(sim.address, sim.port, "admin", "admin")
        with cam.live(on_frame=lambda f: None, on_exception=stream_events.append) as live:
            time.sleep(0.3)
            sim.stop()
            assert wait_for(lambda: stream_events, 6)
        assert stream_events[0].stream_handle == live.handle
        assert stream_events[0].name in ("ZOVRA_EXCEPTION_CLOSED", "ZOVRA_EXCEPTION_DISCONNECTED")
        assert library_events[0] == stream_events[0]


def test_serial_channel_echo_and_refused_close_from_its_callback(camera, camsim):
    for note in camsim.notes:
        if "serial channel service off" in note:
            pytest.skip(note)
    results: list[object] = []

    def on_data(d):
        try:
            camera.close()
        except zovra.CallbackContextError as e:
            results.append(e)
        results.append(d)

    with camera.serial(1, on_data=on_data) as serial:
        serial.send(b"\x01\x02hello")
        assert wait_for(lambda: len(results) >= 2)
    assert isinstance(results[0], zovra.CallbackContextError)
    assert results[1].data == b"\x01\x02hello"
    with camera.serial(1) as serial:
        serial.send(b"queued")
        assert serial.get(timeout=4).data == b"queued"
        with pytest.raises(zovra.InvalidParamError):
            serial.send(b"x" * 229)


def test_ptz_commands_reach_the_camera(camera, camsim):
    camera.ptz.up(5)
    line = camsim.wait_line(r"PTZ packet")
    assert line is not None and " 55 " in line + " "  # 'U' with the speed behind it
    camera.ptz.vector((0, 0), (0, 0), (0, 0, 10, 10))
    with pytest.raises(zovra.InvalidParamError):
        camera.ptz.control(43)


def test_face_database_round_trip(camera, tmp_path):
    faces = camera.faces
    assert faces.count() == 5
    assert [r.face_id for r in faces.list()] == [1, 2, 3, 4, 5]
    faces.add(zovra.FaceRecord.named(77, "Ada"), b"\xff\xd8 jpeg \xff\xd9")
    assert faces.picture(77) == b"\xff\xd8 jpeg \xff\xd9"
    faces.update(zovra.FaceRecord.named(77, "Ada L."))
    assert [r.name for r in faces.list() if r.face_id == 77] == ["Ada L."]
    faces.delete(77)
    assert 77 not in [r.face_id for r in faces.list()]
    for i in range(3):
        (tmp_path / f"p{i}.jpg").write_bytes(b"\xff\xd8" + bytes([i]) * 100 + b"\xff\xd9")
    (tmp_path / "notes.txt").write_text("skipped")
    report = faces.import_folder(tmp_path, first_id=100)
    assert report.imported == ["p0.jpg", "p1.jpg", "p2.jpg"] and not report.failed
    assert {r.face_id: r.name for r in faces.list() if r.face_id >= 100} == {100: "p0", 101: "p1", 102: "p2"}
    assert len(faces.logs()) > 0 and len(faces.snapshot_logs()) > 0
    assert faces.current().picture[:2] == b"\xff\xd8"
    faces.delete_all()
    assert faces.count() == 0


def test_face_events(start_camsim, library):
    sim = start_camsim("--face-events", "100")
    with zovra.Camera(sim.address, sim.port, "admin", "admin") as cam:
        with cam.faces.events() as events:
            event = events.get(timeout=4)
    assert event.picture[:2] == b"\xff\xd8"


def test_records_and_snapshot(camera):
    clips = camera.records(1000000, 1003000, port=HTTP_PORT)
    assert [c.session_name for c in clips] == ["rec-1", "rec-2", "rec-3"]
    assert clips[0].start_time == 1000000 and clips[0].end_time == 1000599
    jpeg = camera.snapshot(port=HTTP_PORT)
    assert jpeg[:2] == b"\xff\xd8"
    with pytest.raises(zovra.PictureError) as e:
        camera.snapshot(port=HTTP_PORT, max_size=16)
    assert e.value.name == "ZOVRA_PIC_TOO_LARGE"


def test_unseen_callback_exception_is_raised_by_the_library_clean_up(camsim):
    def on_result(result):
        raise RuntimeError("nobody looked")

    with pytest.raises(RuntimeError, match="nobody looked"):
        with zovra.Library():
            cam = zovra.Camera(camsim.address, camsim.port, "admin", "admin")
            push = cam.push(on_result=on_result)
            assert wait_for(lambda: push.delivered >= 1)

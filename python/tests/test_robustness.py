"""What a program sees when things go wrong: a camera lost mid-push, closing a camera with
channels open, bad arguments, a reply that is no picture, raising callbacks, dropped objects."""
from __future__ import annotations

import gc
import http.server
import logging
import threading
import time
import warnings

import pytest

import zovra

from conftest import HTTP_PORT
from test_channels import wait_for


def test_camera_lost_during_the_push_is_reported_and_its_return_too(start_camsim, library, caplog):
    sim = start_camsim()
    cam = zovra.Camera(sim.address, sim.port, "admin", "admin")
    with caplog.at_level(logging.WARNING, logger="zovra"), cam.push() as push:
        assert push.get(timeout=4) and push.connected
        sim.stop()
        lost = next(push.connection_events(timeout=8, limit=1))
        assert isinstance(lost, zovra.ConnectionLost) and lost.code == -1000 and lost.handle == push.handle
        assert not push.connected
        assert any("lost its connection" in r.message and r.levelno == logging.WARNING for r in caplog.records)
        start_camsim("--address", sim.address, "--port", str(sim.port))
        events = list(push.connection_events(timeout=10, limit=3))
        assert any(isinstance(e, zovra.Reconnected) for e in events), events
        assert wait_for(lambda: push.connected, 4)
        push.get(timeout=4)


def test_live_stream_connection_events_go_to_on_connection(start_camsim, library):
    sim = start_camsim()
    cam = zovra.Camera(sim.address, sim.port, "admin", "admin")
    events: list[zovra.ConnectionEvent] = []
    with cam.live(on_frame=lambda f: None, on_connection=events.append) as live:
        time.sleep(0.3)
        sim.stop()
        assert wait_for(lambda: events, 6)
        assert not live.connected
    assert isinstance(events[0], zovra.ConnectionLost)
    assert events[0].code in (zovra.ExceptionCode.CLOSED, zovra.ExceptionCode.DISCONNECTED)
    cam.close()


def test_closing_a_camera_closes_its_channels(camera):
    push = camera.push(on_result=lambda r: None)
    live = camera.live(on_frame=lambda f: None)
    assert wait_for(lambda: push.delivered and live.delivered)
    assert set(camera.channels()) == {push, live}
    camera.close()
    assert push.closed and live.closed
    counts = push.delivered, live.delivered
    time.sleep(0.3)
    assert (push.delivered, live.delivered) == counts


@pytest.mark.parametrize("args, exc, argument", [
    (("A", 70000), ValueError, "port"),
    (("A", 0), ValueError, "port"),
    (("A", "8091"), TypeError, "port"),
    (("A", True), TypeError, "port"),
    (("A", 8091, "admin", None), TypeError, "password"),
    (("A", 8091, None), TypeError, "user"),
    ((None, 8091), TypeError, "address"),
    (("A\0B", 8091), ValueError, "address"),
])
def test_camera_arguments_are_checked_by_name(library, args, exc, argument):
    args = tuple("127.0.0.1" if a == "A" else a for a in args)
    with pytest.raises(exc, match=argument):
        zovra.Camera(*args)
    with pytest.raises(exc, match=argument):
        zovra.AsyncCamera(*args)


def test_method_arguments_are_checked_by_name(camera):
    with pytest.raises(ValueError, match="port"):
        camera.snapshot(port=70000)
    with pytest.raises(TypeError, match="face_id"):
        camera.faces.delete("7")
    with pytest.raises(ValueError, match="command"):
        camera.ptz.control(-1)


class _ErrorPage(http.server.BaseHTTPRequestHandler):
    def do_GET(self) -> None:
        body = b"<html>401 Unauthorized</html>"
        self.send_response(401)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args: object) -> None:
        pass


def test_a_reply_that_is_no_jpeg_is_refused(start_camsim, library):
    sim = start_camsim("--http-port", str(HTTP_PORT))
    with zovra.Camera(sim.address, sim.port, "admin", "wrong") as cam:
        with pytest.raises(zovra.NotAPictureError, match="user name and password") as e:
            cam.snapshot(port=HTTP_PORT)
        assert e.value.name == "ZOVRA_PIC_NO_LENGTH"
        # An error page with a length.
        server = http.server.HTTPServer((sim.address, 0), _ErrorPage)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            with pytest.raises(zovra.NotAPictureError, match="no JPEG"):
                cam.snapshot(port=server.server_address[1])
        finally:
            server.shutdown()
            server.server_close()


def test_repeated_callback_errors_are_logged_once_then_counted(camera, caplog):
    def on_result(result: zovra.PushResult) -> None:
        raise ValueError("broken handler")

    with caplog.at_level(logging.ERROR, logger="zovra"):
        push = camera.push(on_result=on_result)
        assert wait_for(lambda: push.delivered >= 10)
        with pytest.raises(ValueError):
            push.close()
    records = [r for r in caplog.records if r.name == "zovra"]
    assert len([r for r in records if r.exc_info]) == 1
    assert any("more exceptions" in r.message for r in records)
    assert records[0].threadName == f"zovra push {push.handle}"
    assert any(isinstance(h, logging.NullHandler) for h in logging.getLogger("zovra").handlers)


def test_a_dropped_camera_is_closed_with_a_resource_warning(camsim, library):
    cam = zovra.Camera(camsim.address, camsim.port, "admin", "admin")
    handle = cam.handle
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        del cam
        gc.collect()
    assert any(issubclass(w.category, ResourceWarning) and "never closed" in str(w.message) for w in caught)
    assert library.native.ZOVRA_GetFDInfoCount(handle) == zovra.native.ZOVRA_FD_INVALID_HANDLE  # logged out


def test_connect_timeout_is_settable_and_checked():
    with pytest.raises(ValueError, match="connect_timeout"):
        zovra.Library(connect_timeout=0)
    with pytest.raises(TypeError, match="seconds"):
        zovra.Library().set_connect_timeout("1")
    with zovra.Library(connect_timeout=0.15) as lib:
        try:
            start = time.monotonic()
            with pytest.raises(zovra.ConnectError):  # a refused connect is waited out to the time-out
                zovra.Camera("127.0.0.1", 1)
            assert time.monotonic() - start < 1.5  # the default would be 2 s
        finally:
            lib.set_connect_timeout(2)

"""Failures of the library as zovra.Error subclasses with their codes."""
from __future__ import annotations

import pytest

import zovra


def test_camera_without_an_open_library_is_refused():
    with pytest.raises(zovra.NotInitialisedError, match="zovra.Library"):
        zovra.Camera("127.0.0.1", 1, "a", "b")


def test_a_second_library_is_refused(library):
    with pytest.raises(zovra.InvalidParamError, match="already open"):
        zovra.Library().open()


@pytest.mark.parametrize("mode, cls, name", [
    ("result1", zovra.LoginRefusedError, "ZOVRA_ERR_LOGIN_RESULT_1"),
    ("result2", zovra.LoginRefusedError, "ZOVRA_ERR_LOGIN_RESULT_2"),
])
def test_refused_login(start_camsim, library, mode, cls, name):
    sim = start_camsim("--login", mode)
    with pytest.raises(cls) as e:
        zovra.Camera(sim.address, sim.port, "admin", "wrong")
    assert e.value.name == name and e.value.function == "ZOVRA_Login"


def test_closed_port_and_bad_address(library):
    with pytest.raises(zovra.ConnectError) as e:
        zovra.Camera("127.0.0.1", 1, "a", "b")
    assert e.value.code == 13
    with pytest.raises(zovra.InvalidParamError):
        zovra.Camera("camera.example", 8091, "a", "b")


def test_a_closed_camera_and_a_closed_library_raise_one_error_each(camsim):
    lib = zovra.Library().open()
    cam = zovra.Camera(camsim.address, camsim.port, "admin", "admin")
    cam.close()
    calls = {"push": cam.push, "snapshot": cam.snapshot, "faces.count": cam.faces.count,
             "ptz.up": lambda: cam.ptz.up(1), "live": cam.live}
    for name, call in calls.items():
        with pytest.raises(zovra.InvalidHandleError, match="camera is closed"):
            call()
    lib.close()
    for name, call in calls.items():
        with pytest.raises(zovra.NotInitialisedError, match="Library is closed"):
            call()
    # The library's own face-database codes for the same situations belong to both families.
    assert isinstance(zovra.error_for(-999, "ZOVRA_GetFDInfoCount", "FD"), zovra.InvalidHandleError)
    assert isinstance(zovra.error_for(-1000, "ZOVRA_GetFDInfoCount", "FD"), zovra.NotInitialisedError)


def test_unreachable_web_server_is_a_picture_error(camera):
    with pytest.raises(zovra.PictureError) as e:
        camera.snapshot(port=1, timeout_ms=500)
    assert e.value.name.startswith("ZOVRA_PIC_")

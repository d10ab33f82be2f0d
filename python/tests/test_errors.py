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


def test_logged_out_session_fails_with_its_codes(camera):
    camera.close()
    with pytest.raises(zovra.InvalidHandleError):
        camera.push()
    with pytest.raises(zovra.FaceDbError) as e:
        camera.faces.count()
    assert e.value.code == -999 and e.value.name == "ZOVRA_FD_INVALID_HANDLE"
    with pytest.raises(zovra.InvalidHandleError):
        camera.ptz.up(1)


def test_unreachable_web_server_is_a_picture_error(camera):
    with pytest.raises(zovra.PictureError) as e:
        camera.snapshot(port=1, timeout_ms=500)
    assert e.value.name.startswith("ZOVRA_PIC_")

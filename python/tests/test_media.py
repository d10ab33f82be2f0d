"""Downloads with AVI conversion and playback through the Pythonic layer against camsim."""
from __future__ import annotations

import pytest

import zovra

from conftest import BUILD, HTTP_PORT

RTSP_PORT = 8554


def test_download_reports_progress_and_writes_the_avi(start_camsim, library, tmp_path):
    sim = start_camsim("--http-port", str(HTTP_PORT), "--clips", "1")
    positions: list[int] = []
    with zovra.Camera(sim.address, sim.port, "admin", "admin") as cam:
        with cam.download("/record/rec-1.264", str(tmp_path / "clip"), port=HTTP_PORT) as download:
            assert download.wait(timeout=60, on_progress=positions.append)
    assert positions[-1] == 100 and positions == sorted(positions)
    avi = tmp_path / "clip.avi"
    assert avi.read_bytes()[:4] == b"RIFF" and avi.stat().st_size > 1000
    assert not (tmp_path / "clip.temp").exists()


@pytest.mark.parametrize("raw", [False, True])
def test_playback_delivers_access_units(start_camsim, library, raw):
    clip = BUILD / "test-media" / "clip_320x240_30.264"
    assert clip.exists(), f"{clip} is made by the build"
    sim = start_camsim("--rtsp-port", str(RTSP_PORT), "--h264", str(clip))
    with zovra.Camera(sim.address, sim.port, "admin", "admin") as cam:
        with cam.playback("clip", raw=raw, rtsp_port=RTSP_PORT) as playback:
            units = list(playback.results(timeout=8, limit=10))
    assert len(units) == 10
    assert all(u.unit[:4] == b"\0\0\0\1" for u in units)
    if not raw:
        assert units[0].key_frame and units[0].head[:3] == b"INF"
        assert (units[0].width, units[0].height) == (320, 240)
        assert [u.sequence for u in units] == sorted(u.sequence for u in units)
    else:
        assert all(u.head == b"" for u in units)


def test_playback_refuses_a_path_with_control_characters(camera):
    with pytest.raises(zovra.InvalidParamError):
        camera.playback("clip\r\nX-Injected: 1")

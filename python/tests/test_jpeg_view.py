"""The JPEG view drawing the camera's picture into a window of an Xvfb of the test's own."""
from __future__ import annotations

import re
import shutil
import subprocess
import time

import pytest

import zovra

from conftest import HTTP_PORT


@pytest.fixture
def xvfb(monkeypatch):
    if shutil.which("Xvfb") is None or shutil.which("xwd") is None:
        pytest.fail("Xvfb and xwd are needed (scripts/setup-deps.sh installs them)")
    proc = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp", "-br"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    display = ":" + proc.stdout.readline().strip()
    monkeypatch.setenv("DISPLAY", display)
    yield display
    proc.terminate()
    proc.wait(10)


def root_window(display: str) -> int:
    info = subprocess.run(["xwininfo", "-root", "-display", display], capture_output=True, text=True,
                          check=True).stdout
    return int(re.search(r"Window id: (0x[0-9a-f]+)", info).group(1), 16)


def lit_pixels(display: str) -> int:
    """Bytes of the screen's 640 x 480 x 32-bit picture that are not black (the root starts black)."""
    shot = subprocess.run(["xwd", "-root", "-silent", "-display", display], capture_output=True, check=True).stdout
    return sum(1 for b in shot[-640 * 480 * 4:] if b)


@pytest.mark.parametrize("port, drawn", [(HTTP_PORT, True), (1, False)])
def test_jpeg_view_draws_the_picture(xvfb, camsim, library, port, drawn):
    window = root_window(xvfb)
    assert lit_pixels(xvfb) == 0
    lit = 0
    with zovra.Camera(camsim.address, camsim.port, "admin", "admin") as cam:
        with cam.jpeg_view(window, port=port):
            deadline = time.monotonic() + (6 if drawn else 1.5)
            while time.monotonic() < deadline and not lit:
                time.sleep(0.2)
                lit = lit_pixels(xvfb)
    assert bool(lit) == drawn
    with pytest.raises(zovra.InvalidParamError):
        zovra.Camera(camsim.address, camsim.port, "admin", "admin").jpeg_view(0)

"""Fixtures: the project's own simulated camera (build/camsim) on a loopback address of its
own, and an open library. ZOVRA_BUILD names the build tree (default: build/ of the checkout)."""
from __future__ import annotations

import os
import re
import subprocess
import threading
import time
from pathlib import Path

import pytest

import zovra

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("ZOVRA_BUILD", ROOT / "build"))
HTTP_PORT = 8080


class CamSim:
    """One camsim process; stdout lines are collected (PTZ packets are printed there)."""

    def __init__(self, *args: str):
        device_only = "--device-only" in args
        exe = BUILD / "camsim"
        if not exe.exists():
            pytest.fail(f"{exe} not built")
        self.proc = subprocess.Popen([str(exe), *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        self.lines: list[str] = []
        self._cond = threading.Condition()
        # Notes on services it leaves off (e.g. "camsim: serial channel service off ...") may come
        # first; camsim prints its address once it listens, or exits.
        self.notes: list[str] = []
        m = None
        for line in self.proc.stdout:
            m = re.match(r"(?:camsim listening|device answer) on ([0-9.]+):?(\d*)", line)
            if m:
                break
            self.notes.append(line.rstrip("\n"))
        if not m:
            pytest.fail("camsim did not start: " + "\n".join(self.notes))
        self.address, self.port = m.group(1), int(m.group(2) or 0)
        self.device_only = device_only
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self) -> None:
        for line in self.proc.stdout:
            with self._cond:
                self.lines.append(line.rstrip("\n"))
                self._cond.notify_all()

    def wait_line(self, pattern: str, timeout: float = 4.0) -> str | None:
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self.lines:
                    if re.search(pattern, line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._cond.wait(left)

    def stop(self) -> None:
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


@pytest.fixture
def start_camsim():
    started: list[CamSim] = []

    def start(*args: str) -> CamSim:
        sim = CamSim(*args)
        started.append(sim)
        return sim
    yield start
    for sim in started:
        sim.stop()


@pytest.fixture
def camsim(start_camsim) -> CamSim:
    return start_camsim("--faces", "5", "--http-port", str(HTTP_PORT), "--clips", "3")


@pytest.fixture
def library():
    with zovra.Library() as lib:
        yield lib


@pytest.fixture
def camera(camsim, library):
    with zovra.Camera(camsim.address, camsim.port, "admin", "admin") as cam:
        yield cam

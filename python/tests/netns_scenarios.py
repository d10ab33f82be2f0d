"""Scenarios that bind the host's fixed ports or broadcast, each run by test_private_network.py
in a network namespace of its own (unshare --net) with only loopback, so they touch neither the
host's network nor tests running in parallel.

    unshare --net python3 netns_scenarios.py NAME
"""
from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import zovra

from conftest import BUILD, ROOT, CamSim


def network_up() -> None:
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    # A default route on loopback gives broadcasts a way out, straight back to this namespace.
    subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=True)


def example(name: str, *args: str) -> str:
    r = subprocess.run([sys.executable, str(ROOT / "examples" / "python" / f"{name}.py"), *args],
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, f"{name} exited {r.returncode}:\n{r.stdout}\n{r.stderr}"
    return r.stdout


def alarms() -> None:
    sim = CamSim("--send-events", "200", "--alarm-outputs")
    try:
        with zovra.Library():
            with zovra.AlarmListener() as al, zovra.RecordEventListener() as rl, zovra.PlateListener() as pl:
                alarm, record, plate = al.get(timeout=4), rl.get(timeout=4), pl.get(timeout=4)
                assert alarm.source == sim.address and 1 <= alarm.kind <= 5 and alarm.state == 1, alarm
                assert record.source == sim.address and record.payload == b"event", record
                assert plate.payload == b"event", plate
                assert sim.wait_line(r"sent alarm \d+ kind \d: acknowledged"), sim.lines
                zovra.alarm_output(sim.address, 3, 1)
                line = sim.wait_line(r"alarm output from port 6792:")
                assert line, sim.lines
        print("alarms ok:", alarm, line)
    finally:
        sim.stop()


def screening() -> None:
    for kind in ("python", "c"):
        sim = CamSim("--alarm-outputs")
        try:
            cmd = ([sys.executable, str(ROOT / "examples" / "python" / "screening_station.py")] if kind == "python"
                   else [str(BUILD / "examples" / "screening_station")])
            r = subprocess.run(cmd + ["--camera", sim.address, "--port", str(sim.port), "--user", "admin",
                                      "--password", "admin", "--seconds", "3", "--alarm-output", "2"],
                               capture_output=True, text=True, timeout=60)
            assert r.returncode == 0 and "FEVER" in r.stdout and "alarm output 2 switched on" in r.stdout, r
            assert sim.wait_line(r"alarm output from port 6792:"), sim.lines
        finally:
            sim.stop()
    print("screening ok")


def discover() -> None:
    sim = CamSim("--device-only", "--device-answer", "any", "--device-id", "02:00:00:00:00:07")
    try:
        for out in (example("discover", "--quiet-ms", "500"),
                    subprocess.run([str(BUILD / "examples" / "discover"), "--quiet-ms", "500"], capture_output=True,
                                   text=True, timeout=60, check=True).stdout):
            assert "02:00:00:00:00:07 at 127.0.0.1" in out and "1 cameras found" in out, out
        print("discover ok")
    finally:
        sim.stop()


if __name__ == "__main__":
    network_up()
    {"alarms": alarms, "screening": screening, "discover": discover}[sys.argv[1]]()

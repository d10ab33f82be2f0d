"""The examples in examples/ (Python and C) run against camsim as a user would run them."""
from __future__ import annotations

import os
import re
import subprocess
import sys

import pytest

from conftest import BUILD, ROOT

EXAMPLES = ROOT / "examples"


def run(kind, name, sim, *args, timeout=60):
    cmd = ([sys.executable, str(EXAMPLES / "python" / f"{name}.py")] if kind == "python"
           else [str(BUILD / "examples" / name)])
    cmd += ["--camera", sim.address, "--port", str(sim.port), "--user", "admin", "--password", "admin", *args]
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, env=dict(os.environ))
    assert r.returncode == 0, f"{cmd} exited {r.returncode}:\n{r.stdout}\n{r.stderr}"
    return r.stdout


KINDS = ["python", "c"]


@pytest.mark.parametrize("kind", KINDS)
def test_screening_station_prints_fevers(kind, start_camsim):
    out = run(kind, "screening_station", start_camsim(), "--seconds", "3", "--threshold", "37.3")
    fevers = re.findall(r"FEVER .*track (\d+) (\d+\.\d) C", out)
    assert fevers and all(float(t) >= 37.3 for _id, t in fevers), out
    assert re.search(r"[1-9]\d* frames", out), out
    assert re.search(r"alarm output 1( switched on|: )", out), out


@pytest.mark.parametrize("kind", KINDS)
def test_enrol_faces_from_a_folder_with_a_csv(kind, start_camsim, tmp_path):
    sim = start_camsim()
    for i in range(3):
        (tmp_path / f"face{i}.jpg").write_bytes(b"\xff\xd8" + bytes([i]) * 500 + b"\xff\xd9")
    csv = tmp_path / "people.csv"
    csv.write_text("file,face_id,name\nface0.jpg,501,Ada\nface1.jpg,502,Grace Hopper\nface2.jpg,503,Linus\n")
    out = run(kind, "enrol_faces", sim, "--folder", str(tmp_path), "--csv", str(csv))
    assert "3 imported, 0 failed, 3 records on the camera" in out, out


@pytest.mark.parametrize("kind", KINDS)
def test_live_stream_to_a_file(kind, start_camsim, tmp_path):
    out_file = tmp_path / "video.264"
    out = run(kind, "live_to_file", start_camsim(), "--output", str(out_file), "--seconds", "2")
    m = re.search(r"(\d+) video frames, (\d+) bytes written", out)
    assert m and int(m.group(1)) > 0, out
    assert out_file.stat().st_size == int(m.group(2)) > 0

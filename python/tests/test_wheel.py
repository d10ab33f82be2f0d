"""The Linux platform wheel as a user installs it: into a fresh virtual environment without
the source tree, the library found inside the wheel (no ZOVRA_LIB), an example run against
camsim. ZOVRA_WHEELS names a folder of built wheels (default: built here)."""
from __future__ import annotations

import os
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

from conftest import BUILD, ROOT


@pytest.fixture(scope="module")
def wheels(tmp_path_factory: pytest.TempPathFactory) -> Path:
    given = os.environ.get("ZOVRA_WHEELS")
    if given:
        return Path(given)
    out = tmp_path_factory.mktemp("wheels")
    subprocess.run([str(ROOT / "scripts" / "build-wheels.sh"), str(BUILD), str(ROOT / "no-windows-build"), str(out)],
                   check=True, capture_output=True, timeout=300)
    return out


def test_linux_wheel_carries_the_library_and_runs_an_example(wheels, start_camsim, tmp_path):
    (wheel,) = wheels.glob("zovra-*-py3-none-linux_x86_64.whl")
    with zipfile.ZipFile(wheel) as z:
        assert "zovra/libzovra.so.1" in z.namelist()
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True, timeout=120)
    py = venv / "bin" / "python"
    subprocess.run([str(py), "-m", "pip", "install", "--quiet", "--no-index", "--no-deps", str(wheel)], check=True,
                   timeout=120)
    for name in ("screening_station.py", "example_args.py"):
        shutil.copy(ROOT / "examples" / "python" / name, tmp_path / name)
    env = {k: v for k, v in os.environ.items() if k not in ("ZOVRA_LIB", "PYTHONPATH")}
    where = subprocess.run([str(py), "-c", "import zovra; print(zovra.__file__, zovra.native.lib()._name)"],
                           capture_output=True, text=True, cwd=tmp_path, env=env, timeout=60)
    assert where.returncode == 0, where.stderr
    package, library = where.stdout.split()
    assert Path(package).is_relative_to(venv) and Path(library) == Path(package).parent / "libzovra.so.1"
    sim = start_camsim()
    r = subprocess.run([str(py), "screening_station.py", "--camera", sim.address, "--port", str(sim.port),
                        "--user", "admin", "--password", "admin", "--seconds", "2"],
                       capture_output=True, text=True, cwd=tmp_path, env=env, timeout=60)
    assert r.returncode == 0, r.stderr
    assert "frames" in r.stdout


def test_windows_wheel_is_tagged_and_carries_the_dll(wheels):
    found = list(wheels.glob("zovra-*-py3-none-win_amd64.whl"))
    if not found:
        pytest.skip("no Windows build (build-win/zovra.dll) to make the wheel from")
    with zipfile.ZipFile(found[0]) as z:
        names = z.namelist()
        tag = z.read(next(n for n in names if n.endswith(".dist-info/WHEEL"))).decode()
    assert "zovra/zovra.dll" in names and "zovra/__init__.py" in names
    assert "Tag: py3-none-win_amd64" in tag and "Root-Is-Purelib: false" in tag

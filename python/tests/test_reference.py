"""The reference is complete (every public name documented) and a typed asyncio program written
from it runs against the camera."""
from __future__ import annotations

import enum
import inspect
import subprocess
import sys
from pathlib import Path

import zovra

HERE = Path(__file__).resolve().parent


def _undocumented() -> list[str]:
    missing = []
    for name in zovra.__all__:
        obj = getattr(zovra, name)
        if not (inspect.isclass(obj) or inspect.isfunction(obj)):
            continue
        if not (obj.__doc__ or "").strip():
            missing.append(name)
        if not inspect.isclass(obj) or issubclass(obj, enum.Enum):
            continue
        for attr, value in vars(obj).items():
            if attr.startswith("_") and attr not in ("__aiter__", "__iter__", "__len__"):
                continue
            fn = value.__func__ if isinstance(value, (classmethod, staticmethod)) else value
            if isinstance(fn, property) or inspect.isfunction(fn):
                doc = fn.__doc__
                # An alias (logout = close) or an override shares the documented original's text.
                if not (doc or "").strip() and not any((getattr(base, attr, None).__doc__ or "").strip()
                                                       for base in obj.__mro__[1:] if hasattr(base, attr)):
                    missing.append(f"{name}.{attr}")
    return missing


def test_every_public_name_has_a_docstring():
    assert _undocumented() == []


def test_typed_async_program_runs(camsim, tmp_path):
    r = subprocess.run([sys.executable, str(HERE / "typed_async_program.py"), camsim.address, str(camsim.port)],
                       capture_output=True, text=True, timeout=60, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert "faces in the database: 5" in r.stdout and "snapshot" in r.stdout and "fevers" in r.stdout

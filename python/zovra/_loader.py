"""Finds and loads the library and binds its exports (the generated _native module).

Order: ZOVRA_LIB (a file or a folder), the library carried next to the package (a platform
wheel), then the system's library by its SONAME (a distribution package such as Debian's
libzovra1, found by the dynamic linker)."""
from __future__ import annotations

import ctypes
import os
import threading
from pathlib import Path

from . import _native

LIBRARY_NAME = "zovra.dll" if os.name == "nt" else "libzovra.so.1"

_lock = threading.Lock()
_lib: ctypes.CDLL | None = None


def candidates() -> list[str]:
    """Where the library is looked for, in order (see the module's text)."""
    env = os.environ.get("ZOVRA_LIB")
    if env:
        p = Path(env)
        return [str(p / LIBRARY_NAME if p.is_dir() else p)]
    beside = Path(__file__).resolve().parent / LIBRARY_NAME
    return ([str(beside)] if beside.exists() else []) + [LIBRARY_NAME]


def load() -> ctypes.CDLL:
    """The loaded, bound library (loaded once per process). ImportError says where it looked."""
    global _lib
    with _lock:
        if _lib is not None:
            return _lib
        tried = []
        for path in candidates():
            try:
                lib = ctypes.CDLL(path)
            except OSError as e:
                tried.append(f"{path}: {e}")
                continue
            _native.bind(lib)
            _lib = lib
            return lib
        raise ImportError("zovra: cannot load " + LIBRARY_NAME + " (set ZOVRA_LIB to its path); tried "
                          + "; ".join(tried))

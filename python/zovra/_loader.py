"""Finds and loads libzovra.so.1 and binds its exports (the generated _native module)."""
from __future__ import annotations

import ctypes
import os
import sys
import sysconfig
import threading
from pathlib import Path

from . import _native

LIBRARY_NAME = "libzovra.so.1"

_lock = threading.Lock()
_lib: ctypes.CDLL | None = None


def candidates() -> list[str]:
    """Where the library is looked for, in order: ZOVRA_LIB (a file or a folder), beside the
    package, the install prefix's library folders, then the dynamic linker's own search."""
    env = os.environ.get("ZOVRA_LIB")
    if env:
        p = Path(env)
        return [str(p / LIBRARY_NAME if p.is_dir() else p)]
    here = Path(__file__).resolve().parent
    places = [here / LIBRARY_NAME, here.parent / LIBRARY_NAME]
    for prefix in dict.fromkeys([sys.prefix, sys.base_prefix, "/usr/local"]):
        libdir = Path(prefix) / "lib"
        places.append(libdir / LIBRARY_NAME)
        multiarch = sysconfig.get_config_var("MULTIARCH")
        if multiarch:
            places.append(libdir / multiarch / LIBRARY_NAME)
    return [str(p) for p in places if p.exists()] + [LIBRARY_NAME]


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

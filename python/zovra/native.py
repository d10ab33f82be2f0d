"""The C interface as it stands: every code, structure and callback type of zovra.h (from the
generated _native module), and lib(), the loaded library with every export bound."""
import ctypes

from ._loader import candidates as candidates, load as _load
from ._native import *  # noqa: F401,F403
from ._native import CODE_DOCS as CODE_DOCS, CODES as CODES, EXPORT_DOCS as EXPORT_DOCS, EXPORTS as EXPORTS
from ._native import STRUCT_SIZES as STRUCT_SIZES


def lib() -> ctypes.CDLL:
    """The loaded library with every export bound (loaded on first use; ImportError says where
    it was looked for)."""
    return _load()

"""The C interface as it stands: every code, structure and callback type of zovra.h (from the
generated _native module), and lib(), the loaded library with every export bound."""
from ._loader import candidates, load as lib  # noqa: F401
from ._native import *  # noqa: F401,F403
from ._native import CODE_DOCS, CODES, EXPORT_DOCS, EXPORTS, STRUCT_SIZES  # noqa: F401

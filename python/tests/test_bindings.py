"""The generated binding against zovra.h and the built library."""
from __future__ import annotations

import importlib.util
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import zovra
from zovra import _native, native

from conftest import ROOT

sys.path.insert(0, str(ROOT / "python" / "tools"))
import genbindings  # noqa: E402
import zovra_header  # noqa: E402

HEADER = ROOT / "include" / "zovra.h"


def _exec_generated(text: str, tmp_path: Path):
    path = tmp_path / "generated_native.py"
    path.write_text(text)
    spec = importlib.util.spec_from_file_location("generated_native", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_committed_binding_is_current():
    expected = genbindings.generate(zovra_header.parse(HEADER))
    committed = (ROOT / "python" / "zovra" / "_native.py").read_text()
    assert committed == expected, "python/zovra/_native.py is stale: run python3 python/tools/genbindings.py"


def test_every_export_of_header_and_library_is_bound():
    header = zovra_header.parse(HEADER)
    declared = {e.name for e in header.exports}
    assert declared == set(_native.EXPORTS)
    nm = subprocess.run(["nm", "-D", "--defined-only", native.lib()._name], capture_output=True, text=True,
                        check=True).stdout
    # Functions and data only (not the version nodes, which nm lists as absolute symbols), without
    # their version suffix.
    exported = set(re.findall(r" [TDBRW] (ZOVRA_\w+)(?:@@?ZOVRA_[\d.]+)?$", nm, flags=re.M))
    assert exported == declared, f"library only: {exported - declared}; header only: {declared - exported}"
    for name in declared:
        assert getattr(native.lib(), name).argtypes is not None, name


def test_every_structure_code_and_callback_type_is_bound():
    header = zovra_header.parse(HEADER)
    for s in header.structs:
        assert _native.STRUCT_SIZES[s.name] == s.size
        assert getattr(_native, s.name) is not None
    for c in header.constants:
        assert getattr(_native, c.name) == c.value
        assert _native.CODES[c.group][c.value] == c.name or c.group not in ("ERR", "FD", "PIC", "EXCEPTION")
    for cb in header.callbacks:
        assert callable(getattr(_native, cb.name))


def test_layout_mismatch_is_an_import_error_naming_the_structure(tmp_path):
    text = HEADER.read_text()
    changed = text.replace('sizeof(ZOVRA_FrameInfo) == 20', 'sizeof(ZOVRA_FrameInfo) == 24')
    assert changed != text
    with pytest.raises(ImportError, match=r"ZOVRA_FrameInfo is 20 bytes here, 24 in zovra.h"):
        _exec_generated(genbindings.generate(zovra_header.parse_text(changed)), tmp_path)


@pytest.mark.parametrize("snippet, message", [
    ("typedef struct ZOVRA_X { uint8_t a; } ZOVRA_X;\n", "ZOVRA_X has no asserted size"),
    ("ZOVRA_API int32_t ZOVRA_Y(widget_t w);\n", "unknown type widget_t"),
    ("#define ZOVRA_ERR_Z \"text\"\n", "not an integer code"),
])
def test_header_reader_refuses_what_it_cannot_bind(snippet, message):
    text = HEADER.read_text().replace("#ifdef __cplusplus\n}", snippet + "#ifdef __cplusplus\n}")
    with pytest.raises(zovra_header.HeaderError, match=message):
        zovra_header.parse_text(text)


def test_generated_structures_match_field_offsets_of_the_c_compiler(tmp_path):
    # Offsets of every field as the C compiler lays them out, against ctypes.
    header = zovra_header.parse(HEADER)
    lines = ['#include <stdio.h>', '#include <stddef.h>', '#include "zovra.h"', 'int main(void) {']
    for s in header.structs:
        for f in s.fields:
            lines.append(f'printf("{s.name}.{f.name} %zu\\n", offsetof({s.name}, {f.name}));')
    lines.append("return 0; }")
    src = tmp_path / "offsets.c"
    src.write_text("\n".join(lines))
    exe = tmp_path / "offsets"
    subprocess.run(["cc", "-std=c11", "-I", str(ROOT / "include"), str(src), "-o", str(exe)], check=True)
    for line in subprocess.run([str(exe)], capture_output=True, text=True, check=True).stdout.splitlines():
        where, offset = line.split()
        struct_name, field = where.split(".")
        assert getattr(getattr(_native, struct_name), field).offset == int(offset), where


def test_loader_names_what_it_tried(tmp_path):
    missing = tmp_path / "libzovra.so.1"
    env = dict(os.environ, ZOVRA_LIB=str(missing))
    r = subprocess.run([sys.executable, "-c", "import zovra; zovra.Library()"], env=env, capture_output=True,
                       text=True)
    assert r.returncode != 0
    assert "ImportError" in r.stderr and str(missing) in r.stderr


@pytest.mark.parametrize("code, family, cls, name", [
    (2, "ERR", zovra.InvalidParamError, "ZOVRA_ERR_INVALID_PARAM"),
    (5, "ERR", zovra.LoginRefusedError, "ZOVRA_ERR_LOGIN_RESULT_1"),
    (9, "ERR", zovra.InvalidHandleError, "ZOVRA_ERR_INVALID_HANDLE"),
    (12, "ERR", zovra.NetworkError, "ZOVRA_ERR_RECV"),
    (13, "ERR", zovra.ConnectError, "ZOVRA_ERR_CONNECT"),
    (1009, "ERR", zovra.DecoderError, "ZOVRA_DEC_NOT_CONNECTED"),
    (-998, "FD", zovra.FaceDbConnectError, "ZOVRA_FD_CONNECT"),
    (-992, "FD", zovra.FaceDbError, "ZOVRA_FD_REFUSED"),
    (-1005, "PIC", zovra.NotAPictureError, "ZOVRA_PIC_NO_LENGTH"),
    (0, "ERR", zovra.Error, "no code"),
    (-1006, "PIC", zovra.PictureError, "ZOVRA_PIC_TOO_LARGE"),
    (4242, "ERR", zovra.Error, "code 4242"),
])
def test_codes_map_to_their_error_class_and_name(code, family, cls, name):
    e = zovra.error_for(code, "ZOVRA_Something", family)
    assert type(e) is cls and e.code == code and e.name == name
    assert name in str(e) and "ZOVRA_Something" in str(e)


def test_pythonic_layer_uses_every_export():
    # A new export of the header needs its place in the Pythonic layer (or at least a mention).
    package = Path(zovra.__file__).parent
    source = "\n".join(p.read_text() for p in package.glob("*.py") if p.name != "_native.py")
    unused = [e.name for e in zovra_header.parse(HEADER).exports if e.name not in source]
    assert not unused, f"exports without a place in the Pythonic layer: {unused}"


@pytest.mark.parametrize("where", ["ZOVRA_LIB folder", "beside the package"])
def test_loader_finds_the_library(where, tmp_path):
    import shutil
    built = Path(native.lib()._name).resolve()
    pkg = tmp_path / "site" / "zovra"
    shutil.copytree(Path(zovra.__file__).parent, pkg, ignore=shutil.ignore_patterns("__pycache__", "libzovra*"))
    env = {k: v for k, v in os.environ.items() if k != "ZOVRA_LIB"}
    env["PYTHONPATH"] = str(pkg.parent)
    if where == "beside the package":
        shutil.copy(built, pkg / "libzovra.so.1")
        expected = pkg / "libzovra.so.1"
    else:
        (tmp_path / "lib").mkdir()
        shutil.copy(built, tmp_path / "lib" / "libzovra.so.1")
        env["ZOVRA_LIB"] = str(tmp_path / "lib")
        expected = tmp_path / "lib" / "libzovra.so.1"
    r = subprocess.run([sys.executable, "-c", "import zovra; print(zovra.native.lib()._name)"], env=env,
                       capture_output=True, text=True, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert Path(r.stdout.strip()) == expected

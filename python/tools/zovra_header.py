"""Reads include/zovra.h into a model of its sections, codes, structures, callback types and
exports, with the comment that documents each. The binding generator and the reference
generator both work from this model, so neither can drift from the header.

The header is written in a narrow, regular style (one declaration per statement, comments in
front of or behind what they document), and this reader accepts only that style: anything it
cannot place is an error naming the line, so a new kind of declaration is noticed at once.
"""
from __future__ import annotations

import dataclasses
import re
from pathlib import Path


class HeaderError(Exception):
    pass


@dataclasses.dataclass
class Constant:
    name: str
    value: int
    doc: str
    section: str
    line: int

    @property
    def group(self) -> str:
        # ZOVRA_ERR_SEND -> "ERR", ZOVRA_EXCEPTION_CLOSED -> "EXCEPTION"
        return self.name.split("_")[1]


@dataclasses.dataclass
class CType:
    """A C type as written: base name, constness of the pointee, pointer depth."""
    base: str
    const: bool = False
    pointer: int = 0

    def __str__(self) -> str:
        return ("const " if self.const else "") + self.base + "*" * self.pointer


@dataclasses.dataclass
class Field:
    name: str
    ctype: CType
    dims: list[int]
    doc: str


@dataclasses.dataclass
class Struct:
    name: str
    fields: list[Field]
    doc: str
    section: str
    line: int
    size: int | None = None  # from the header's static assertion


@dataclasses.dataclass
class Param:
    name: str
    ctype: CType


@dataclasses.dataclass
class Function:
    name: str
    result: CType
    params: list[Param]
    doc: str
    section: str
    line: int


@dataclasses.dataclass
class Section:
    title: str
    text: str
    line: int


@dataclasses.dataclass
class Header:
    intro: str
    sections: list[Section]
    constants: list[Constant]
    structs: list[Struct]
    callbacks: list[Function]
    exports: list[Function]

    def struct(self, name: str) -> Struct | None:
        return next((s for s in self.structs if s.name == name), None)


_SCALARS = {"void", "bool", "char", "float", "double", "int", "unsigned", "size_t",
            "int8_t", "uint8_t", "int16_t", "uint16_t", "int32_t", "uint32_t", "int64_t", "uint64_t"}
_SKIPPED_MACROS = {"ZOVRA_H", "ZOVRA_API", "ZOVRA_STATIC_ASSERT"}


def clean_comment(raw: str) -> str:
    """The text of a /* */ comment without its markers and the leading ' * ' of each line,
    keeping line breaks (indented lines are lists and tables in the header)."""
    body = raw[2:-2]
    lines = body.split("\n")
    out = []
    for i, line in enumerate(lines):
        s = line.rstrip()
        if i > 0:
            s = re.sub(r"^\s*\* ?", "", s, count=1)
        else:
            s = s.lstrip()
        out.append(s)
    while out and not out[0].strip():
        out.pop(0)
    while out and not out[-1].strip():
        out.pop()
    return "\n".join(out)


def _parse_type(tokens: list[str], where: str) -> CType:
    const = False
    pointer = 0
    base = None
    for t in tokens:
        if t == "const":
            const = True
        elif t == "*":
            pointer += 1
        elif t == "struct":
            continue
        elif base is None:
            base = t
        elif base == "unsigned" and t == "int":
            continue
        else:
            raise HeaderError(f"{where}: cannot read the type '{' '.join(tokens)}'")
    if base is None:
        raise HeaderError(f"{where}: missing type")
    if base not in _SCALARS and not base.startswith("ZOVRA_"):
        raise HeaderError(f"{where}: unknown type {base}")
    return CType(base, const, pointer)


def _tokens(text: str) -> list[str]:
    return re.findall(r"[A-Za-z_][A-Za-z_0-9]*|\d+|\*|\[|\]|,", text)


def _parse_params(text: str, where: str) -> list[Param]:
    text = text.strip()
    if text in ("", "void"):
        return []
    params = []
    for i, part in enumerate(text.split(",")):
        toks = _tokens(part)
        if len(toks) < 2:
            raise HeaderError(f"{where}: parameter {i + 1} has no name: '{part.strip()}'")
        params.append(Param(toks[-1], _parse_type(toks[:-1], where)))
    return params


class _Reader:
    def __init__(self, text: str, path: str):
        self.text = text
        self.path = path
        self.pos = 0
        self.section = ""
        self.pending_doc: list[str] = []
        self.constants: list[Constant] = []
        self.structs: list[Struct] = []
        self.callbacks: list[Function] = []
        self.exports: list[Function] = []
        self.sections: list[Section] = []
        self.sizes: dict[str, tuple[int, int]] = {}
        self.intro = ""
        self.last_item: object = None
        self.last_end: int | None = None

    def line_of(self, pos: int) -> int:
        return self.text.count("\n", 0, pos) + 1

    def where(self, pos: int) -> str:
        return f"{self.path}:{self.line_of(pos)}"

    def read(self) -> Header:
        t = self.text
        n = len(t)
        while True:
            while self.pos < n and t[self.pos].isspace():
                self.pos += 1
            if self.pos >= n:
                break
            if t.startswith("/*", self.pos):
                self.comment()
            elif t[self.pos] == "#":
                self.directive()
            elif t.startswith('extern "C" {', self.pos):
                self.pos += len('extern "C" {')
            elif t[self.pos] == "}":
                self.pos += 1
            else:
                self.declaration()
        for name, (size, line) in self.sizes.items():
            s = next((s for s in self.structs if s.name == name), None)
            if s is None:
                raise HeaderError(f"{self.path}:{line}: size asserted for unknown structure {name}")
            s.size = size
        for s in self.structs:
            if s.size is None:
                raise HeaderError(f"{self.path}:{s.line}: structure {s.name} has no asserted size")
        return Header(self.intro, self.sections, self.constants, self.structs, self.callbacks, self.exports)

    def comment(self) -> None:
        end = self.text.find("*/", self.pos)
        if end < 0:
            raise HeaderError(f"{self.where(self.pos)}: comment not closed")
        raw = self.text[self.pos:end + 2]
        start = self.pos
        self.pos = end + 2
        text = clean_comment(raw)
        if not self.intro and not self.constants and not self.sections and self.line_of(start) == 1:
            self.intro = text
            return
        if re.match(r"^-{10,}", text):
            lines = [ln for ln in text.split("\n") if not re.match(r"^-{10,}$", ln.strip())]
            title = lines[0].strip() if lines else ""
            body = "\n".join(lines[1:]).strip()
            self.section = title
            self.sections.append(Section(title, body, self.line_of(start)))
            self.pending_doc = []
            return
        self.pending_doc.append(text)

    def take_doc(self) -> str:
        doc = "\n".join(self.pending_doc)
        self.pending_doc = []
        return doc

    def shared_doc(self, kind: list, pos: int) -> str:
        """The comment in front of a declaration; a declaration right behind another of its kind
        without a comment of its own shares that one's ("Real" and "Raw" pairs, say)."""
        doc = self.take_doc()
        if doc or not kind or self.last_end is None:
            return doc
        between = self.text[self.last_end:pos]
        if kind[-1] is self.last_item and not between.strip().strip(";").strip():
            return kind[-1].doc
        return doc

    def directive(self) -> None:
        start = self.pos
        end = self.text.find("\n", self.pos)
        end = len(self.text) if end < 0 else end
        line = self.text[start:end]
        self.pos = end
        m = re.match(r"#define\s+(ZOVRA_[A-Za-z0-9_]+)(\(?)\s*(.*)$", line)
        if not m:
            return  # conditionals and includes
        name, function_like, rest = m.groups()
        if name in _SKIPPED_MACROS or function_like:
            return
        doc = ""
        cm = re.search(r"/\*(.*?)\*/", rest)
        if cm:
            doc = cm.group(1).strip()
            rest = rest[:cm.start()]
        value_text = rest.strip()
        vm = re.fullmatch(r"\(?\s*(-?\s*(?:0[xX][0-9a-fA-F]+|\d+))[uUlL]*\s*\)?", value_text)
        if not vm:
            raise HeaderError(f"{self.where(start)}: #define {name} is not an integer code: '{value_text}'")
        value = int(vm.group(1).replace(" ", ""), 0)
        if not doc and self.pending_doc:
            doc = self.take_doc()
        self.pending_doc = []
        self.constants.append(Constant(name, value, doc, self.section, self.line_of(start)))

    def statement_end(self) -> int:
        """Index of the ';' that ends the statement at pos, skipping braces, strings, comments."""
        t = self.text
        i = self.pos
        depth = 0
        while i < len(t):
            c = t[i]
            if t.startswith("/*", i):
                e = t.find("*/", i)
                if e < 0:
                    break
                i = e + 2
                continue
            if c == '"':
                i += 1
                while i < len(t) and t[i] != '"':
                    i += 2 if t[i] == "\\" else 1
            elif c == "{":
                depth += 1
            elif c == "}":
                depth -= 1
            elif c == ";" and depth == 0:
                return i
            i += 1
        raise HeaderError(f"{self.where(self.pos)}: statement without ';'")

    def remember(self, item: object) -> None:
        self.last_item = item
        self.last_end = self.pos

    def declaration(self) -> None:
        start = self.pos
        end = self.statement_end()
        stmt = self.text[start:end]
        self.pos = end + 1
        where = self.where(start)
        flat = re.sub(r"/\*.*?\*/", " ", stmt, flags=re.S)
        flat = " ".join(flat.split())
        if flat.startswith("ZOVRA_STATIC_ASSERT"):
            m = re.match(r"ZOVRA_STATIC_ASSERT\( ?sizeof\((ZOVRA_\w+)\) ?== ?(\d+) ?,", flat)
            if not m and re.match(r"ZOVRA_STATIC_ASSERT\( ?sizeof\((bool|char|short|int|long|float|double)\) ?==", flat):
                return  # an assertion about the platform, not about a structure of the header
            if not m:
                raise HeaderError(f"{where}: cannot read the size assertion")
            self.sizes[m.group(1)] = (int(m.group(2)), self.line_of(start))
            self.last_end = self.pos  # an assertion between a pair keeps it a pair
            return
        if flat.startswith("typedef struct"):
            self.struct(stmt, start, where)
            return
        m = re.fullmatch(r"typedef (.+?) ?\( ?\* ?(ZOVRA_\w+) ?\) ?\((.*)\)", flat)
        if m:
            self.callbacks.append(Function(m.group(2), _parse_type(_tokens(m.group(1)), where),
                                           _parse_params(m.group(3), where), self.shared_doc(self.callbacks, start),
                                           self.section, self.line_of(start)))
            self.remember(self.callbacks[-1])
            return
        m = re.fullmatch(r"ZOVRA_API (.+?) ?\b(ZOVRA_\w+) ?\((.*)\)", flat)
        if m:
            self.exports.append(Function(m.group(2), _parse_type(_tokens(m.group(1)), where),
                                         _parse_params(m.group(3), where), self.shared_doc(self.exports, start),
                                         self.section, self.line_of(start)))
            self.remember(self.exports[-1])
            return
        raise HeaderError(f"{where}: cannot read the declaration '{flat[:80]}'")

    def struct(self, stmt: str, start: int, where: str) -> None:
        m = re.match(r"typedef struct (\w+) ?\{(.*)\} ?(\w+)\s*$", stmt, flags=re.S)
        if not m:
            raise HeaderError(f"{where}: cannot read the structure")
        tag, body, name = m.groups()
        tag = " ".join(tag.split())
        if tag != name:
            raise HeaderError(f"{where}: structure tag {tag} differs from its name {name}")
        fields: list[Field] = []
        # Each field statement, with the comment behind it on the same line as its documentation.
        for fm in re.finditer(r"([^;{}]*?);([ \t]*/\*(.*?)\*/)?", body, flags=re.S):
            decl = re.sub(r"/\*.*?\*/", " ", fm.group(1), flags=re.S).strip()
            if not decl:
                continue
            doc = " ".join(fm.group(3).split()) if fm.group(3) else ""
            for f in self.field_decl(decl, where):
                f.doc = doc
                fields.append(f)
        if not fields:
            raise HeaderError(f"{where}: structure {name} has no fields")
        self.structs.append(Struct(name, fields, self.shared_doc(self.structs, start), self.section,
                                   self.line_of(start)))
        self.remember(self.structs[-1])

    def field_decl(self, decl: str, where: str) -> list[Field]:
        toks = _tokens(decl)
        # type tokens come first (qualifiers, one base word, stars), then the declarators
        i = 0
        while i < len(toks) and toks[i] in ("const", "struct"):
            i += 1
        i += 1
        if i < len(toks) and toks[i - 1] == "unsigned" and toks[i] == "int":
            i += 1
        while i < len(toks) and toks[i] == "*":
            i += 1
        type_tokens = toks[:i]
        rest = toks[i:]
        out = []
        for part in " ".join(rest).split(","):
            ptoks = part.split()
            if not ptoks:
                raise HeaderError(f"{where}: empty field in '{decl}'")
            stars = 0
            while ptoks and ptoks[0] == "*":
                stars += 1
                ptoks.pop(0)
            fname = ptoks[0]
            dims = []
            j = 1
            while j < len(ptoks):
                if ptoks[j] != "[" or j + 2 >= len(ptoks) or ptoks[j + 2] != "]":
                    raise HeaderError(f"{where}: cannot read the field '{decl}'")
                dims.append(self.dimension(ptoks[j + 1], where))
                j += 3
            ctype = _parse_type(type_tokens, where)
            ctype.pointer += stars
            out.append(Field(fname, ctype, dims, ""))
        return out

    def dimension(self, token: str, where: str) -> int:
        if token.isdigit():
            return int(token)
        c = next((c for c in self.constants if c.name == token), None)
        if c is None:
            raise HeaderError(f"{where}: array size {token} is not a known constant")
        return c.value


def parse(path: str | Path) -> Header:
    p = Path(path)
    return _Reader(p.read_text(encoding="utf-8"), str(p)).read()


def parse_text(text: str, name: str = "zovra.h") -> Header:
    return _Reader(text, name).read()

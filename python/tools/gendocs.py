#!/usr/bin/env python3
"""Builds the API reference into a folder of HTML pages: the C interface from include/zovra.h's
comments, the error codes with their Python exceptions, the Python package from its docstrings,
and the guide pages of docs/ (threads and callbacks, departures for safety).

    gendocs.py --output build/docs [--werror]

Warnings (an export, structure or callback type without documentation, a ZOVRA_ name in the
documentation that the header does not declare, a guide page missing) are printed; --werror
makes them fail the build.
"""
from __future__ import annotations

import argparse
import html
import inspect
import re
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(ROOT / "python"))

import zovra_header  # noqa: E402

GUIDES = [("threads-and-callbacks", "Threads and callbacks"), ("safety", "Departures for safety")]

CSS = """body{font-family:sans-serif;max-width:72em;margin:2em auto;padding:0 1em;line-height:1.45;color:#222}
code,pre{font-family:monospace;background:#f4f4f4}pre{padding:.6em;overflow-x:auto;white-space:pre-wrap}
table{border-collapse:collapse;margin:.5em 0}td,th{border:1px solid #ccc;padding:.2em .5em;vertical-align:top;text-align:left}
h2{border-bottom:1px solid #ccc;margin-top:2em}h3{margin-bottom:.2em}nav a{margin-right:1em}.doc{margin-left:1em}"""


class Build:
    def __init__(self, header: zovra_header.Header):
        self.header = header
        self.names = ({c.name for c in header.constants} | {s.name for s in header.structs}
                      | {c.name for c in header.callbacks} | {e.name for e in header.exports})
        self.warnings: list[str] = []

    def warn(self, text: str) -> None:
        self.warnings.append(text)

    def link(self, text: str, where: str, page: str = "index.html") -> str:
        """Escapes text and links every ZOVRA_ name to its entry; unknown names are warnings."""
        def repl(m: re.Match[str]) -> str:
            name = m.group(0)
            if name in self.names:
                target = "" if page == "index.html" else "index.html"
                return f'<a href="{target}#{name}"><code>{name}</code></a>'
            if name.endswith("_") or "_*" in text[m.start():m.end() + 2]:
                return f"<code>{name}</code>"  # a family such as ZOVRA_FD_*
            if name not in ("ZOVRA_H", "ZOVRA_API", "ZOVRA_STATIC_ASSERT", "ZOVRA_LIB"):
                self.warn(f"{where}: documentation names {name}, which zovra.h does not declare")
            return f"<code>{name}</code>"
        return re.sub(r"ZOVRA_\w+", repl, html.escape(text, quote=False))

    def doc_block(self, doc: str, where: str) -> str:
        if not doc.strip():
            return ""
        return f'<pre class="doc">{self.link(doc, where)}</pre>'


def page(title: str, body: str) -> str:
    nav = ('<nav><a href="index.html">C interface</a><a href="errors.html">Error codes</a>'
           '<a href="python.html">Python package</a>'
           + "".join(f'<a href="{slug}.html">{html.escape(t)}</a>' for slug, t in GUIDES) + "</nav>")
    return (f"<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>{html.escape(title)}</title>"
            f"<style>{CSS}</style></head><body>{nav}\n<h1>{html.escape(title)}</h1>\n{body}\n</body></html>\n")


def signature(f: zovra_header.Function, callback: bool) -> str:
    params = ", ".join(f"{p.ctype} {p.name}" for p in f.params) or "void"
    if callback:
        return f"typedef {f.result} (*{f.name})({params});"
    return f"{f.result} {f.name}({params});"


def c_reference(b: Build) -> str:
    h = b.header
    out = [f"<pre>{b.link(h.intro, 'zovra.h introduction')}</pre>", "<h2>Contents</h2><ul>"]
    sections = [s.title for s in h.sections]
    for i, title in enumerate(sections):
        out.append(f'<li><a href="#s{i}">{html.escape(title)}</a></li>')
    out.append("</ul>")
    for i, sec in enumerate(h.sections):
        out.append(f'<h2 id="s{i}">{html.escape(sec.title)}</h2>')
        if sec.text:
            out.append(f"<pre>{b.link(sec.text, sec.title)}</pre>")
        items = sorted([(c.line, "const", c) for c in h.constants if c.section == sec.title]
                       + [(s.line, "struct", s) for s in h.structs if s.section == sec.title]
                       + [(c.line, "callback", c) for c in h.callbacks if c.section == sec.title]
                       + [(e.line, "export", e) for e in h.exports if e.section == sec.title],
                       key=lambda t: t[0])
        table: list[zovra_header.Constant] = []

        def flush() -> None:
            if table:
                out.append("<table><tr><th>Code</th><th>Value</th><th>Meaning</th></tr>")
                for c in table:
                    out.append(f'<tr id="{c.name}"><td><code>{c.name}</code></td><td>{c.value}</td>'
                               f"<td>{b.link(c.doc, c.name)}</td></tr>")
                out.append("</table>")
                table.clear()
        for _line, kind, item in items:
            if kind == "const":
                table.append(item)
                continue
            flush()
            if kind == "struct":
                if not item.doc:
                    b.warn(f"zovra.h:{item.line}: structure {item.name} has no documentation")
                out.append(f'<h3 id="{item.name}">struct {item.name} ({item.size} bytes)</h3>')
                out.append(b.doc_block(item.doc, item.name))
                out.append("<table><tr><th>Field</th><th>Type</th><th>Meaning</th></tr>")
                for f in item.fields:
                    dims = "".join(f"[{d}]" for d in f.dims)
                    out.append(f"<tr><td><code>{f.name}{dims}</code></td><td><code>{b.link(str(f.ctype), item.name)}"
                               f"</code></td><td>{b.link(f.doc, item.name)}</td></tr>")
                out.append("</table>")
            else:
                if not item.doc:
                    b.warn(f"zovra.h:{item.line}: {kind} {item.name} has no documentation")
                out.append(f'<h3 id="{item.name}">{item.name}</h3>')
                out.append(f"<pre>{b.link(signature(item, kind == 'callback'), item.name)}</pre>")
                out.append(b.doc_block(item.doc, item.name))
        flush()
    return page("zovra C interface (zovra.h)", "\n".join(out))


def errors_page(b: Build) -> str:
    import zovra
    families = [("ERR", "Last-error codes (ZOVRA_GetLastError)"), ("DEC", "Decoder results"),
                ("FD", "Face-database results (negative returns)"), ("PIC", "Picture capture results"),
                ("EXCEPTION", "Exception events (ZOVRA_ExceptionCallback)")]
    out = ["<p>Every failing export returns its failure value; the Python package raises "
           "<code>zovra.Error</code> (or the subclass below) carrying <code>code</code>, <code>name</code> and "
           "<code>function</code>.</p>"]
    for fam, title in families:
        consts = [c for c in b.header.constants if c.group == fam]
        if not consts:
            continue
        out.append(f"<h2>{b.link(title, 'errors')}</h2><table><tr><th>Code</th><th>Value</th><th>Meaning</th>"
                   + ("<th>Python</th>" if fam != "EXCEPTION" else "") + "</tr>")
        for c in consts:
            py = ""
            if fam != "EXCEPTION":
                cls = type(zovra.error_for(c.value, "", "ERR" if fam in ("ERR", "DEC") else fam)).__name__
                py = f"<td><code>zovra.{cls}</code></td>"
            out.append(f'<tr><td><a href="index.html#{c.name}"><code>{c.name}</code></a></td><td>{c.value}</td>'
                       f"<td>{b.link(c.doc, c.name, 'errors.html')}</td>{py}</tr>")
        out.append("</table>")
    return page("Error codes", "\n".join(out))


def python_page(b: Build) -> str:
    import zovra
    out = [f"<pre>{html.escape(inspect.cleandoc(zovra.__doc__ or ''))}</pre>"]
    first = ["Library", "Camera", "Channel", "QueueChannel", "Error"]
    for name in first + sorted((n for n in zovra.__all__ if n not in first), key=str.lower):
        obj = getattr(zovra, name)
        if inspect.ismodule(obj):
            continue
        doc = inspect.getdoc(obj) or ""
        if not doc:
            b.warn(f"python: zovra.{name} has no docstring")
        try:
            sig = str(inspect.signature(obj)) if callable(obj) else ""
        except (TypeError, ValueError):
            sig = ""
        out.append(f'<h2 id="{name}">zovra.{html.escape(name + sig)}</h2>')
        out.append(f"<pre>{html.escape(doc)}</pre>")
        if inspect.isclass(obj) and not issubclass(obj, BaseException):
            for mname, member in inspect.getmembers(obj):
                if mname.startswith("_") or mname in ("native",):
                    continue
                if mname in vars(obj) or any(mname in vars(base) for base in obj.__mro__[1:-1]
                                             if base.__module__.startswith("zovra")):
                    mdoc = inspect.getdoc(member) or ""
                    if isinstance(member, property) or callable(member):
                        try:
                            msig = str(inspect.signature(member)) if callable(member) else ""
                        except (TypeError, ValueError):
                            msig = ""
                        out.append(f"<h3>{html.escape(name)}.{html.escape(mname + msig)}</h3>")
                        if mdoc:
                            out.append(f'<pre class="doc">{html.escape(mdoc)}</pre>')
    return page("zovra Python package", "\n".join(out))


def inline(text: str) -> str:
    s = html.escape(text, quote=False)
    s = re.sub(r"\*\*(.+?)\*\*", r"<strong>\1</strong>", s)
    return re.sub(r"`([^`]+)`", r"<code>\1</code>", s)


def markdown(text: str) -> tuple[str, str]:
    """The small Markdown subset of docs/: headings, paragraphs, lists, tables. Title, body."""
    title = ""
    out: list[str] = []
    para: list[str] = []
    items: list[str] = []
    rows: list[list[str]] = []

    def flush() -> None:
        if para:
            out.append(f"<p>{inline(' '.join(para))}</p>")
            para.clear()
        if items:
            out.append("<ul>" + "".join(f"<li>{inline(i)}</li>" for i in items) + "</ul>")
            items.clear()
        if rows:
            head, *body = rows
            out.append("<table><tr>" + "".join(f"<th>{inline(c)}</th>" for c in head) + "</tr>"
                       + "".join("<tr>" + "".join(f"<td>{inline(c)}</td>" for c in r) + "</tr>" for r in body)
                       + "</table>")
            rows.clear()
    for line in text.split("\n"):
        s = line.strip()
        if not s:
            flush()
        elif s.startswith("# "):
            flush()
            title = s[2:]
        elif s.startswith("## "):
            flush()
            out.append(f"<h2>{inline(s[3:])}</h2>")
        elif s.startswith("|"):
            cells = [c.strip() for c in s.strip("|").split("|")]
            if not all(re.fullmatch(r":?-+:?", c) for c in cells):
                rows.append(cells)
        elif s.startswith("- "):
            if para:
                flush()
            items.append(s[2:])
        elif items and line.startswith("  "):
            items[-1] += " " + s
        else:
            para.append(s)
    flush()
    return title, "\n".join(out)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--output", type=Path, default=ROOT / "build" / "docs")
    ap.add_argument("--header", type=Path, default=ROOT / "include" / "zovra.h")
    ap.add_argument("--werror", action="store_true")
    args = ap.parse_args()
    b = Build(zovra_header.parse(args.header))
    pages = {"index.html": c_reference(b), "errors.html": errors_page(b), "python.html": python_page(b)}
    for slug, title in GUIDES:
        src = ROOT / "docs" / f"{slug}.md"
        if not src.exists():
            b.warn(f"guide page {src} is missing")
            continue
        md_title, body = markdown(src.read_text(encoding="utf-8"))
        # Names of the header in guide pages link to the reference, and must exist there.
        body = re.sub(r"<code>(ZOVRA_\w+)</code>",
                      lambda m: (f'<a href="index.html#{m.group(1)}"><code>{m.group(1)}</code></a>'
                                 if m.group(1) in b.names else (b.warn(f"{src.name}: names {m.group(1)}, "
                                                                       "which zovra.h does not declare")
                                                                or m.group(0))), body)
        pages[f"{slug}.html"] = page(md_title or title, body)
    args.output.mkdir(parents=True, exist_ok=True)
    for name, text in pages.items():
        (args.output / name).write_text(text, encoding="utf-8")
    for w in b.warnings:
        print(f"warning: {w}", file=sys.stderr)
    print(f"API reference: {len(pages)} pages in {args.output}" + (f", {len(b.warnings)} warnings" if b.warnings else ""))
    return 1 if b.warnings and args.werror else 0


if __name__ == "__main__":
    sys.exit(main())

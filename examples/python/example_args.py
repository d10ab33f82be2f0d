"""Options every example takes: --camera ADDR [--port N] --user U --password P."""
from __future__ import annotations

import argparse


def parser(doc: str | None) -> argparse.ArgumentParser:
    ap = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--camera", required=True, help="the camera's dotted IPv4 address")
    ap.add_argument("--port", type=int, default=8091, help="its INF port")
    ap.add_argument("--user", default="admin")
    ap.add_argument("--password", default="")
    return ap

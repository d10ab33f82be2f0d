#!/usr/bin/env python3
"""Discovery: searches the LAN for cameras (a broadcast from UDP port 7496 to ports 9985 and
9981) and prints each one found. Run it only on a network you may search.

    discover.py [--quiet-ms N] [--max N]
"""
from __future__ import annotations

import argparse

import zovra


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quiet-ms", type=int, default=1000, help="stop once no answer came for this long")
    ap.add_argument("--max", type=int, default=64)
    args = ap.parse_args()
    with zovra.Library():
        devices = zovra.discover(args.quiet_ms, args.max)
    for d in devices:
        print(f"{':'.join(f'{b:02x}' for b in d.identity)} at {d.address} (class {d.device_class})")
    print(f"{len(devices)} cameras found")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())

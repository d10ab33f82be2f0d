#!/usr/bin/env python3
"""Live stream to a file: writes the camera's video frames (raw-data stream, frame headers
removed) to a file for a number of seconds. The frames are written on the caller's thread from
the stream's queue, so a slow disk never holds up the library's worker.

    live_to_file.py --camera ADDR [--port N] --user U --password P --output FILE [--seconds N]
"""
from __future__ import annotations

import time

import zovra

import example_args


def main() -> int:
    ap = example_args.parser(__doc__)
    ap.add_argument("--output", required=True)
    ap.add_argument("--seconds", type=float, default=2)
    args = ap.parse_args()

    frames = written = 0
    with zovra.Library(), zovra.Camera(args.camera, args.port, args.user, args.password) as cam, \
            open(args.output, "wb") as out:
        with cam.live(raw=True, queue_size=1024) as live:
            deadline = time.monotonic() + args.seconds
            while time.monotonic() < deadline:
                try:
                    frame = live.get(timeout=0.5)
                except TimeoutError:
                    continue
                if frame.kind == "video":
                    out.write(frame.data)
                    frames += 1
                    written += len(frame.data)
        dropped = live.dropped
    print(f"{frames} video frames, {written} bytes written to {args.output}" +
          (f", {dropped} dropped" if dropped else ""))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())

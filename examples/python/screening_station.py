#!/usr/bin/env python3
"""Screening station: runs the face-and-temperature push and prints every face at or above the
fever threshold, once per track.

    screening_station.py --camera ADDR [--port N] --user U --password P [--seconds N] [--threshold C]
"""
from __future__ import annotations

import time

import zovra

import example_args


def main() -> int:
    ap = example_args.parser(__doc__)
    ap.add_argument("--seconds", type=float, default=3)
    ap.add_argument("--threshold", type=float, default=37.3)
    ap.add_argument("--alarm-output", type=int, default=1, help="the camera's alarm output to switch on a fever")
    args = ap.parse_args()

    # Alarm outputs need a library version with ZOVRA_AlarmOutputControl.
    alarm_output = zovra.alarm_output if "ZOVRA_AlarmOutputControl" in zovra.native.EXPORTS else None
    reported: set[int] = set()
    frames = 0
    with zovra.Library(), zovra.Camera(args.camera, args.port, args.user, args.password) as cam:
        with cam.push(zovra.PushConfig(mode="raw")) as push:
            deadline = time.monotonic() + args.seconds
            while time.monotonic() < deadline:
                try:
                    result = push.get(timeout=0.5)
                except TimeoutError:
                    continue
                frames += 1
                for face in result.fevers(args.threshold):
                    if face.face_id in reported:
                        continue
                    reported.add(face.face_id)
                    print(f"FEVER track {face.face_id} {face.temperature:.1f} C", flush=True)
                    if alarm_output is not None:
                        try:
                            alarm_output(args.camera, args.alarm_output, 1)
                            print(f"alarm output {args.alarm_output} switched on", flush=True)
                        except zovra.Error as e:
                            print(f"alarm output {args.alarm_output}: {e.name}", flush=True)
    print(f"{frames} frames, {len(reported)} tracks with fever")
    if alarm_output is None:
        print("alarm output: not available in this library version")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())

#!/usr/bin/env python3
"""Face enrolment: imports a folder of JPEGs into the camera's face database. With --csv, the
file's lines "file,face_id,name" (a header line "file,face_id,name" is allowed) say which
pictures to import and under which id and name; without it every JPEG is imported, numbered
from --first-id and named after its file.

    enrol_faces.py --camera ADDR [--port N] --user U --password P --folder DIR [--csv FILE]
"""
from __future__ import annotations

import csv
import sys

from pathlib import Path

import zovra

import example_args


def read_csv(path: str) -> dict[str, zovra.FaceRecord]:
    records = {}
    with open(path, newline="", encoding="utf-8") as f:
        for row in csv.reader(f):
            if len(row) < 3 or not row[1].strip().isdigit():
                continue  # header or blank line
            records[row[0].strip()] = zovra.FaceRecord.named(int(row[1]), row[2].strip())
    return records


def main() -> int:
    ap = example_args.parser(__doc__)
    ap.add_argument("--folder", required=True)
    ap.add_argument("--csv")
    ap.add_argument("--first-id", type=int, default=1)
    args = ap.parse_args()

    records = read_csv(args.csv) if args.csv else None

    def progress(path: Path, error: zovra.Error | None) -> None:
        print(f"refused {path.name}: {error.name}" if error else f"imported {path.name}", flush=True)

    with zovra.Library(), zovra.Camera(args.camera, args.port, args.user, args.password) as cam:
        report = cam.faces.import_folder(args.folder, records, first_id=args.first_id, progress=progress)
        print(f"{len(report.imported)} imported, {len(report.failed)} failed, {cam.faces.count()} records on the camera")
    if records is not None:
        missing = sorted(set(records) - set(report.imported) - {name for name, _e in report.failed})
        for name in missing:
            print(f"missing {name}", file=sys.stderr)
        if missing:
            return 1
    return 0 if not report.failed else 1


if __name__ == "__main__":
    raise SystemExit(main())

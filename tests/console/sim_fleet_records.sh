#!/usr/bin/env bash
# zovra-console --sim with 200 cameras: the process holds well over 1,024 descriptors, so the
# broker sockets are numbered past select's limit, and screenings must still be recorded.
set -euo pipefail
console="$1"
if [ "$(ulimit -Hn)" != unlimited ] && [ "$(ulimit -Hn)" -lt 4096 ]; then
    echo "skipped: 200 simulated cameras need about 3,100 descriptors, the hard limit is $(ulimit -Hn)"
    exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
if ! "$console" --sim 200 --seconds 10 --state "$dir" > "$dir/out.txt" 2>&1; then
    tail -20 "$dir/out.txt"
    exit 1
fi
python3 - "$dir/console.db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
screenings, cameras = db.execute("SELECT count(*), count(DISTINCT camera) FROM screenings").fetchone()
print(f"--sim 200: {screenings} screenings from {cameras} cameras")
sys.exit(0 if screenings > 0 else 1)
PY

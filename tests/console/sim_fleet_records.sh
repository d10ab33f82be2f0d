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
# A process group of its own: a kill after the bound also ends its broker and cameras.
setsid "$console" --sim 200 --seconds 90 --state "$dir" > "$dir/out.txt" 2>&1 &
pid=$!
# Stopping 200 cameras takes seconds, many more under a sanitizer: bounded, then killed.
stop() {
    kill $pid 2>/dev/null || true
    for _ in $(seq 60); do kill -0 $pid 2>/dev/null || break; sleep 1; done
    kill -9 -- -$pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
    rm -rf "$dir"
}
trap stop EXIT
count() {
    python3 - "$dir/console.db" <<'PY'
import sqlite3, sys
try:
    db = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True, timeout=5)
    print(*db.execute("SELECT count(*), count(DISTINCT camera) FROM screenings").fetchone())
except sqlite3.Error:
    print(0, 0)
PY
}
# Screenings arrive a few seconds after the cameras are online; a busy machine gets longer.
for _ in $(seq 80); do
    sleep 1
    read -r screenings cameras < <(count)
    if [ "$screenings" -gt 0 ]; then
        echo "--sim 200: $screenings screenings from $cameras cameras"
        exit 0
    fi
    kill -0 $pid 2>/dev/null || break
done
echo "--sim 200 recorded no screening"
tail -20 "$dir/out.txt"
exit 1

#!/usr/bin/env bash
# Runs every benchmark several rounds and writes one table of the figures to build/bench/results.md
# (benchmark, library, baseline, ratio, target, machine load, date, commit); each program's own
# output goes to build/bench/<program>.log (<program>-<mode>.log for one with modes). Not part of
# the test command.
#
#   scripts/bench.sh [--rounds N] [--only NAME[,NAME...]] [--build DIR] [--full]
#
# NAME is a program (bench_console: all its modes) or a program and mode (bench_console:ingest).
# The console's benchmarks run at short sizes here; --full gives them their documented sizes
# (10 million screenings, 100 SSE clients for 10 s, 60 s of the live wall with 30 minutes of heap).
#
# Figures are the medians over the rounds; the ratio is library / baseline of the same run (its
# median over the rounds). The load is the 1-minute load average before each run (lowest-highest).
# Benchmarks that bind the host's fixed or low ports run inside a network namespace of their own:
# as root with unshare --net, otherwise in a user namespace where the kernel allows one (skipped
# with the reason where it does not). bench_lan_search makes its own namespaces and needs root.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=3
only=""
build=build
full=0
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --full) full=1; shift ;;
    *) echo "usage: scripts/bench.sh [--rounds N] [--only NAME[,NAME...]] [--build DIR] [--full]" >&2; exit 2 ;;
  esac
done

# Short and documented sizes of the console's benchmarks.
if [ "$full" = 1 ]; then
  console_ingest="ingest --events 50000 --postgres"
  console_queries="queries --rows 10000000"
  console_live="live --clients 100 --cameras 200 --seconds 10 --rate 400"
  wall_latency="latency --cameras 50 --seconds 60 --memory-minutes 30"
else
  console_ingest="ingest --events 20000 --postgres"
  console_queries="queries --rows 300000"
  console_live="live --clients 100 --cameras 200 --seconds 5 --rate 400"
  wall_latency="latency --cameras 50 --seconds 20"
fi

# name | arguments (a first word without a dash is the mode) | where it runs (host, private: a
# network namespace of its own)
benchmarks=(
  "bench_avi_conversion||host"
  "bench_playback||host"
  "bench_push_latency||host"
  "bench_face_matching||host"
  "bench_download||host"
  "bench_live_stream|--pin|host"
  "bench_jpeg_view||host"
  "bench_alarm_listen||private"
  "bench_record_listen||private"
  "bench_face_import||host"
  "bench_http_session||host"
  "bench_g711_encode||host"
  "bench_talk_pacing||host"
  "bench_push_scale||host"
  "bench_serial_receive||private"
  "bench_lan_search||host"
  "bench_gateway|scale|host"
  "bench_console|$console_ingest|host"
  "bench_console|$console_queries|host"
  "bench_console|$console_live|host"
  "console_web_bench.py|$wall_latency|host"
  "console_web_bench.py|load --cameras 200|host"
)

# The key of an entry: its program, and its mode after a colon when it has one.
key_of() {
  local name=$1 mode=${2%% *}
  case "$mode" in ""|-*) echo "$name" ;; *) echo "$name:$mode" ;; esac
}

selected() {  # name key
  [ -z "$only" ] && return 0
  case ",$only," in *",$1,"*|*",$2,"*) return 0 ;; esac
  return 1
}

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
fi
targets=()
for entry in "${benchmarks[@]}"; do
  IFS='|' read -r name args _ <<<"$entry"
  selected "$name" "$(key_of "$name" "$args")" || continue
  if [ -f "bench/$name.cpp" ]; then
    targets+=("$name")
  elif [ "$name" = console_web_bench.py ]; then
    targets+=(console_web_harness)
  fi
done
[ ${#targets[@]} -gt 0 ] || { echo "no benchmark selected" >&2; exit 2; }
mapfile -t targets < <(printf '%s\n' "${targets[@]}" | sort -u)
cmake --build "$build" -j"$(( $(nproc) > 6 ? 6 : $(nproc) ))" --target "${targets[@]}" >/dev/null

out="$build/bench"
mkdir -p "$out"
raw="$out/results.raw"
: >"$raw"

# Runs a program in a network namespace of its own with loopback up.
run_private() {
  if [ "$(id -u)" = 0 ]; then
    unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
  elif unshare --user --map-root-user --net true 2>/dev/null; then
    unshare --user --map-root-user --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
  else
    echo "skipped: the kernel refuses a user namespace, and the ports need one"
  fi
}

for entry in "${benchmarks[@]}"; do
  IFS='|' read -r name args where <<<"$entry"
  key=$(key_of "$name" "$args")
  selected "$name" "$key" || continue
  if [ "$name" = console_web_bench.py ]; then
    program=(bench/console_web_bench.py)  # its own interpreter: the system one, with selenium
    args="$args --harness $build/tests/console_web_harness"
    [ -x "$build/tests/console_web_harness" ] || { echo "$key: not built, left out"; continue; }
  else
    program=("$build/bench/$name")
    [ -x "${program[0]}" ] || { echo "$key: not built, left out"; continue; }
  fi
  log="$out/${key/:/-}.log"
  : >"$log"
  for round in $(seq 1 "$rounds"); do
    load=$(cut -d' ' -f1 /proc/loadavg)
    echo "== $key round $round (load $load)" | tee -a "$log"
    # shellcheck disable=SC2086
    if [ "$where" = private ]; then
      run_private "${program[@]}" $args >>"$log" 2>&1 || echo "$key: round $round failed (see $log)"
    else
      "${program[@]}" $args >>"$log" 2>&1 || echo "$key: round $round failed (see $log)"
    fi
    # Each program prints "result | benchmark | library | baseline | ratio | target" lines (the
    # console reporter's colour codes may stand before one); bench_playback reports through its
    # counters.
    echo "ran $key $load" >>"$raw"
    start=$(grep -n "^== $key round $round " "$log" | tail -1 | cut -d: -f1)
    tail -n +"$start" "$log" | sed 's/\x1b\[[0-9;]*m//g' | grep '^result |' | sed "s/^/$key | $round | $load /" >>"$raw" || true
    if [ "$name" = bench_playback ]; then
      tail -n +"$start" "$log" | sed -n 's/.*ffmpeg_units_s=\([0-9.k]*\).*library_units_s=\([0-9.k]*\).*ratio=\([0-9.]*\).*/\2 \1 \3/p' |
        while read -r lib base ratio; do
          echo "$key | $round | $load result | playback, RTSP (units/s) | $lib | $base | $ratio | >= 0.8" >>"$raw"
        done
    fi
  done
done

commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
when=$(date -u '+%Y-%m-%d %H:%M UTC')
python3 - "$raw" "$out/results.md" "$commit" "$when" "$rounds" <<'EOF'
import re, statistics, sys
raw, md, commit, when, rounds = sys.argv[1:]

def number(text):
    text = text.strip()
    scale = 1.0
    if text.endswith("k"):
        text, scale = text[:-1], 1e3
    elif text.endswith("M"):
        text, scale = text[:-1], 1e6
    try:
        return float(text) * scale
    except ValueError:
        return None

rows = {}
order = []
ran = {}  # program: loads, for the programs that print no figures of their own
for line in open(raw):
    if line.startswith("ran "):
        _, program, load = line.split()
        ran.setdefault(program, []).append(number(load) or 0.0)
        continue
    m = re.match(r"(\S+) \| (\d+) \| (\S+) result \| (.*)$", line.rstrip("\n"))
    if not m:
        continue
    program, _, load, rest = m.groups()
    fields = [f.strip() for f in rest.split("|")]
    if len(fields) != 5:
        continue
    name, library, baseline, ratio, target = fields
    key = (program, name)
    if key not in rows:
        rows[key] = {"library": [], "baseline": [], "ratio": [], "load": [], "target": target}
        order.append(key)
    row = rows[key]
    for field, value in (("library", library), ("baseline", baseline), ("ratio", ratio)):
        v = number(value)
        if v is not None:
            row[field].append(v)
    v = number(load)
    if v is not None:
        row["load"].append(v)

def show(values, digits):
    if not values:
        return "-"
    v = statistics.median(values)
    if digits == "ratio":
        return f"{v:.2f}"
    return f"{v:.4g}"

with open(md, "w") as out:
    out.write(f"Benchmarks, medians of {rounds} rounds; {when}; commit {commit}\n\n")
    out.write("| program | benchmark | library | baseline | ratio | target | load | date | commit |\n")
    out.write("|---|---|---|---|---|---|---|---|---|\n")
    for key in order:
        row = rows[key]
        load = f"{min(row['load']):.1f}-{max(row['load']):.1f}" if row["load"] else "-"
        out.write(f"| {key[0].replace(':', ' ')} | {key[1]} | {show(row['library'], 'v')} | {show(row['baseline'], 'v')} | "
                  f"{show(row['ratio'], 'ratio')} | {row['target']} | {load} | {when} | {commit} |\n")
    for program, loads in ran.items():
        if any(key[0] == program for key in order):
            continue
        load = f"{min(loads):.1f}-{max(loads):.1f}"
        out.write(f"| {program.replace(':', ' ')} | figures in {program.replace(':', '-')}.log | - | - | - | - | {load} | {when} | {commit} |\n")
print(open(md).read())
EOF
echo "table: $out/results.md; each program's output: $out/<program>.log"

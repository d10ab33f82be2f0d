#!/bin/sh
# zovra-cli playback against camsim's RTSP server: the clip camsim plays is written to a .264 file
# that ffprobe reads with the clip's picture size and at least the clip's frames.
set -eu
cli=$1 camsim=$2 clip=$3 frames=$4
tmp=$(mktemp -d)
trap 'kill "$feeder" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$tmp"' EXIT
# camsim runs until its standard input closes: a FIFO kept open by a sleeping writer.
mkfifo "$tmp/stdin"
sleep 60 >"$tmp/stdin" &
feeder=$!
"$camsim" --rtsp-port 8554 --h264 "$clip" --serial-port 0 <"$tmp/stdin" >"$tmp/camsim.out" 2>&1 &
for _ in $(seq 100); do grep -q "RTSP server" "$tmp/camsim.out" 2>/dev/null && break; sleep 0.1; done
address=$(sed -n 's/^camsim listening on \([0-9.]*\):.*/\1/p' "$tmp/camsim.out")
[ -n "$address" ] || { cat "$tmp/camsim.out" >&2; exit 1; }
"$cli" playback clip --camera "$address" --user admin --password admin --rtsp-port 8554 --out "$tmp/out.264" \
  --seconds 20 --idle-seconds 1
read_frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames,width,height \
  -of csv=p=0 "$tmp/out.264")
echo "ffprobe: $read_frames"
size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$tmp/out.264")
count=${read_frames##*,}
[ "$size" = "640x360" ] || { echo "picture size $size, expected 640x360" >&2; exit 1; }
[ "$count" -ge "$frames" ] || { echo "$count frames, expected at least $frames" >&2; exit 1; }

#!/bin/sh
# zovra-cli view --sim under an Xvfb of its own: runs two seconds, and its screenshot has the
# window's size and shows the simulated camera's picture (not a black window). The arguments are
# the command that runs zovra-cli; under Wine (ZOVRA_WINE_DISPLAY=1) that command, wine-run.sh,
# brings the Xvfb itself.
set -eu
tmp=$(mktemp -d)
xvfb=
trap 'if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi; rm -rf "$tmp"' EXIT
if [ "${ZOVRA_WINE_DISPLAY:-0}" != 1 ]; then
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
  DISPLAY=":$(cat "$tmp/display")"
  export DISPLAY
fi
"$@" view --sim --http-port 8088 --width 320 --height 180 --seconds 2 --screenshot "$tmp/shot.ppm"
size=$(convert "$tmp/shot.ppm" -format "%wx%h" info:)
mean=$(convert "$tmp/shot.ppm" -format "%[fx:int(mean*255)]" info:)
echo "screenshot $size, mean $mean"
[ "$size" = "320x180" ] || { echo "screenshot is $size, expected 320x180" >&2; exit 1; }
[ "$mean" -gt 40 ] || { echo "the window stayed dark (mean $mean)" >&2; exit 1; }

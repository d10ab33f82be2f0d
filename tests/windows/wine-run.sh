#!/usr/bin/env bash
# Runs a Windows test program under Wine: one prefix per build tree (made on first use), a
# persistent wineserver (-p) so each test process does not wait for the server to start and exit,
# and Wine's own messages off.
#
# With ZOVRA_WINE_DISPLAY=1 (the drawing tests) the program gets an Xvfb of its own and a second
# prefix, one program at a time: the prefix's desktop process stays on the display of the program
# that started it, so the prefix's server and the Xvfb both end with the program.
set -euo pipefail
# Tests that bind the host's fixed ports run in a private network namespace of their own. So does
# every program of a user whom the host refuses ports below 1024 (the simulated camera's 80 and 90),
# unless the namespace runner already said why it cannot make one (ZOVRA_PRIVATE_NETWORK).
low_ports_refused() {
  [ "$(id -u)" != 0 ] && [ "$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)" -gt 80 ]
}
if [ "${ZOVRA_WINE_DISPLAY:-0}" != 1 ] && [ -z "${ZOVRA_PRIVATE_NETWORK:-}" ] && low_ports_refused; then
  ZOVRA_WINE_PRIVATE_NETWORK=1
fi
if [ "${ZOVRA_WINE_PRIVATE_NETWORK:-}" = 1 ]; then
  unset ZOVRA_WINE_PRIVATE_NETWORK
  exec "$(dirname "$0")/wine-run-private-net.sh" "$@"
fi
prefix_root=${ZOVRA_WINE_ROOT:?}
export WINEPREFIX=$prefix_root/wine-prefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$prefix_root"

if [ "${ZOVRA_WINE_DISPLAY:-0}" = 1 ]; then
  export WINEPREFIX=$prefix_root/wine-prefix-display
  exec 9>"$WINEPREFIX.lock"
  flock 9
  tmp=$(mktemp -d)
  xvfb=
  stop_server() { wineserver -k 2>/dev/null 9>&- || true; wineserver -w 2>/dev/null 9>&- || true; }
  finish() {
    stop_server
    if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
    rm -rf "$tmp"
  }
  trap finish EXIT
  trap 'exit 143' TERM INT HUP
  # A server left by a run that was killed goes first.
  stop_server
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    env -u DISPLAY wineboot -i </dev/null >/dev/null 2>&1 9>&- || true
    stop_server  # its desktop process has no display
  fi
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$tmp/display" </dev/null >/dev/null 2>&1 9>&- &
  xvfb=$!
  for _ in $(seq 150); do [ -s "$tmp/display" ] && break; sleep 0.1; done
  [ -s "$tmp/display" ] || { echo "wine-run.sh: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(cat "$tmp/display")"
  # In the background, so a signal ends the wait at once and the trap runs.
  rc=0
  wine "$@" 9>&- &
  wait $! || rc=$?
  exit $rc
fi

(
  flock 9
  # Neither may keep this script's pipes or the lock open: the server outlives the test.
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i </dev/null >/dev/null 2>&1 9>&- || true
    wineserver -w 9>&- || true  # -p below starts nothing while wineboot's short-lived server runs
  fi
  # A new server's first program starts Wine's services, which inherit that program's output and
  # live as long as the server; a test's or discovery's pipes would stay open until the server
  # ends, so they are started here without any.
  if wineserver -p </dev/null >/dev/null 2>&1 9>&-; then wine cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true; fi
) 9>"$prefix_root/wine-prefix.lock"
exec wine "$@"

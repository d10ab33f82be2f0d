#!/usr/bin/env bash
# Runs a Windows test program under Wine: one prefix per build tree (made on first use), a
# persistent wineserver (-p) so each test process does not wait for the server to start and exit,
# and Wine's own messages off.
set -euo pipefail
# Tests that bind the host's fixed ports run in a private network namespace of their own.
if [ "${ZOVRA_WINE_PRIVATE_NETWORK:-}" = 1 ]; then
  unset ZOVRA_WINE_PRIVATE_NETWORK
  exec "$(dirname "$0")/wine-run-private-net.sh" "$@"
fi
prefix_root=${ZOVRA_WINE_ROOT:?}
export WINEPREFIX=$prefix_root/wine-prefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$prefix_root"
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

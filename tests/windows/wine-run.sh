#!/usr/bin/env bash
# Runs a Windows test program under Wine: one prefix per build tree (made on first use), a
# persistent wineserver (-p) so each test process does not wait for the server to start and exit,
# and Wine's own messages off.
set -euo pipefail
prefix_root=${ZOVRA_WINE_ROOT:?}
export WINEPREFIX=$prefix_root/wine-prefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$prefix_root"
(
  flock 9
  # Neither may keep this script's pipes or the lock open: the server outlives the test.
  if [ ! -f "$WINEPREFIX/system.reg" ]; then wineboot -i </dev/null >/dev/null 2>&1 9>&- || true; fi
  wineserver -p </dev/null >/dev/null 2>&1 9>&- || true
) 9>"$prefix_root/wine-prefix.lock"
exec wine "$@"

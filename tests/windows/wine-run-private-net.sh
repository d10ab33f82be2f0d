#!/usr/bin/env bash
# Runs a Windows test program under Wine in network, mount and PID namespaces of its own, for the
# tests that bind the host's fixed ports (the Linux tests enter such a namespace themselves).
#
# Wine creates a program's sockets in the wineserver, so the namespace needs a wineserver of its own.
# The program runs on an overlay of a prefix made once for these tests, whose writes go to a tmpfs
# of the namespace, and the wineserver directory is hidden behind a private one. So each test gets
# its own server, and tests run side by side. Ending the program ends the PID namespace, and with it
# the server and everything Wine started: nothing outlives the test.
#
# An ordinary user gets the same namespaces inside a user namespace of its own, in which it is root
# (and may bind ports below 1024). Where the system gives no such namespaces the program runs
# through wine-run.sh, and ZOVRA_PRIVATE_NETWORK tells the tests why they skip.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=${ZOVRA_WINE_ROOT:?}
base=$root/wine-prefix-netns
scratch=$root/wine-netns-mnt  # each namespace mounts a tmpfs of its own here
namespaces=(unshare --net --mount --pid --fork --kill-child --mount-proc --propagation private)
[ "$(id -u)" = 0 ] || namespaces=(unshare --user --map-root-user "${namespaces[@]:1}")
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ "${1:-}" = --inside ]; then
  shift
  mount -t tmpfs -o mode=0700 zovra-wine "$scratch"
  mkdir "$scratch/upper" "$scratch/work"
  mkdir -m 0700 "$scratch/server"
  mount -t overlay -o "lowerdir=$base,upperdir=$scratch/upper,workdir=$scratch/work" zovra-wine "$base"
  # Debian's Wine names its server directory in the prefix; upstream Wine uses /tmp/.wine-UID.
  if [ -f "$base/wineserver" ]; then servers=/tmp/$(cat "$base/wineserver"); else servers=/tmp/.wine-$(id -u); fi
  mkdir -p -m 0700 "$servers"
  mount --bind "$scratch/server" "$servers"
  ip link set lo up
  export WINEPREFIX=$base ZOVRA_PRIVATE_NETWORK=1
  rc=0
  wine "$@" || rc=$?
  exit $rc
fi

why=
if ! command -v unshare >/dev/null || ! command -v ip >/dev/null; then
  why="needs unshare and ip (util-linux, iproute2) for a private network namespace"
else
  # What the namespace needs, tried out in one: unshare, a tmpfs and an overlay on it.
  mkdir -p "$root" "$scratch"
  probe='mount -t tmpfs zovra-wine "$1" && mkdir "$1/l" "$1/u" "$1/w" "$1/m" &&
         mount -t overlay -o "lowerdir=$1/l,upperdir=$1/u,workdir=$1/w" zovra-wine "$1/m"'
  if ! "${namespaces[@]}" sh -c "$probe" sh "$scratch" >/dev/null 2>&1; then
    why="could not make network, mount and PID namespaces with a tmpfs and an overlay (unshare or mount refused$([ "$(id -u)" = 0 ] || echo ", or the kernel gives this user no user namespace"))"
  fi
fi
if [ -n "$why" ]; then
  export ZOVRA_PRIVATE_NETWORK=$why
  exec "$here/wine-run.sh" "$@"
fi

(
  flock 9
  if [ ! -f "$base/.zovra-ready" ]; then
    rm -rf "$base"
    # Made in namespaces too, so nothing of it lingers; waits until the server has saved the registry.
    WINEPREFIX=$base "${namespaces[@]}" sh -c 'wineboot -i; wineserver -w' </dev/null >/dev/null 2>&1 9>&- || true
    [ -f "$base/system.reg" ] || { echo "wine-run-private-net.sh: could not make $base" >&2; exit 1; }
    touch "$base/.zovra-ready"
  fi
) 9>"$root/wine-prefix-netns.lock"
exec "${namespaces[@]}" "$here/wine-run-private-net.sh" --inside "$@"

#!/bin/sh
# Runs a command in a network namespace of its own with loopback up, so it can bind the host's
# fixed alarm and event ports and ports below 1024 without touching the host's network. As an
# ordinary user the namespace belongs to a user namespace of its own, in which the user is root.
if ! command -v unshare >/dev/null || ! command -v ip >/dev/null; then
  echo "no private network namespace: needs unshare and ip (util-linux, iproute2)"
  exit 0
fi
if [ "$(id -u)" = 0 ]; then
  exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
if ! unshare --user --map-root-user --net true 2>/dev/null; then
  echo "no private network namespace: the kernel refuses a user namespace to this user"
  exit 0
fi
exec unshare --user --map-root-user --net sh -c 'ip link set lo up && exec "$@"' sh "$@"

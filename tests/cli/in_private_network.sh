#!/bin/sh
# Runs a command in a network namespace of its own with loopback up, so it can bind the host's
# fixed alarm and event ports without touching the host's network. Needs root.
if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null || ! command -v ip >/dev/null; then
  echo "needs root for a private network namespace (unshare and ip)"
  exit 0
fi
exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"

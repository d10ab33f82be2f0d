#!/usr/bin/env bash
# Runs a command where it may bind ports below 1024 (the simulated camera serves 80 and 90): as it
# is for root or where the kernel lets anyone, otherwise in a user and network namespace of its own
# with loopback up, in which the user is root (the host's settings stay as they are). Where the
# kernel refuses the namespace the command runs as it is, and a note says why.
#   scripts/with-low-ports.sh COMMAND [ARGS...]
set -euo pipefail
if [ "$(id -u)" = 0 ] || [ "$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)" -le 80 ]; then
  exec "$@"
fi
if command -v unshare >/dev/null && command -v ip >/dev/null && unshare --user --map-root-user --net true 2>/dev/null; then
  exec unshare --user --map-root-user --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
echo "with-low-ports: no user namespace for ports below 1024; running $1 without them" >&2
exec "$@"

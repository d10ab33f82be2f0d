#!/usr/bin/env bash
# The Python package, the examples and the API reference, against a built tree (default: build):
# the generated binding must be current, the package type-checks (mypy) and installs into a
# virtual environment of Debian's python3, pytest runs against camsim (the Python and C examples
# too), and the reference builds without warnings into BUILD/docs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
py=/usr/bin/python3

$py python/tools/genbindings.py --check
$py -m mypy --cache-dir "$build/mypy-cache" python/zovra

venv="$build/python-venv"
[ -x "$venv/bin/python" ] || $py -m venv --system-site-packages "$venv"
"$venv/bin/python" -m pip install --quiet --no-build-isolation --no-index --no-deps --force-reinstall ./python
rm -rf python/build python/*.egg-info

# A user whom the host refuses ports below 1024 (camsim's serial port 90) runs the tests in a user
# and network namespace of its own, in which it is root; without one, the tests that need such a
# port skip with camsim's note.
in_namespace=()
if [ "$(id -u)" != 0 ] && [ "$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)" -gt 80 ] &&
   unshare --user --map-root-user --net true 2>/dev/null; then
  in_namespace=(unshare --user --map-root-user --net sh -c 'ip link set lo up && exec "$@"' sh)
fi
# The installed package, not the checkout, is what the tests import.
status=0
(cd python/tests && ZOVRA_LIB="$PWD/../../$build/libzovra.so.1" ZOVRA_BUILD="$PWD/../../$build" \
  "${in_namespace[@]}" "../../$venv/bin/python" -m pytest -q -p no:cacheprovider --rootdir=. .) || status=$?
if [ "$status" -eq 5 ]; then
  echo "pytest collected no tests" >&2
  exit 1
fi
[ "$status" -eq 0 ] || exit "$status"

$py python/tools/gendocs.py --output "$build/docs" --werror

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

# The installed package, not the checkout, is what the tests import. camsim's serial port 90 is
# had where the user may not bind it (with-low-ports.sh); without it, the serial test skips with
# camsim's note.
status=0
(cd python/tests && ZOVRA_LIB="$PWD/../../$build/libzovra.so.1" ZOVRA_BUILD="$PWD/../../$build" \
  ../../scripts/with-low-ports.sh "../../$venv/bin/python" -m pytest -q -p no:cacheprovider --rootdir=. .) || status=$?
if [ "$status" -eq 5 ]; then
  echo "pytest collected no tests" >&2
  exit 1
fi
[ "$status" -eq 0 ] || exit "$status"

$py python/tools/gendocs.py --output "$build/docs" --werror

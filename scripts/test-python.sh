#!/usr/bin/env bash
# The Python package, the examples and the API reference, against a built tree (default: build):
# the generated binding must be current, the package, the examples and a typed asyncio program
# type-check (mypy --strict), the Linux platform wheel builds, the package installs into a
# virtual environment of Debian's python3, pytest runs against camsim (the Python and C examples
# too), and the reference builds without warnings into BUILD/docs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
py=/usr/bin/python3

$py python/tools/genbindings.py --check
$py -m mypy --strict --cache-dir "$build/mypy-cache" python/zovra
# The examples and a typed asyncio program, as a user's code against the package.
MYPYPATH=python $py -m mypy --strict --cache-dir "$build/mypy-cache" examples/python python/tests/typed_async_program.py

venv="$build/python-venv"
[ -x "$venv/bin/python" ] || $py -m venv --system-site-packages "$venv"
"$venv/bin/python" -m pip install --quiet --no-build-isolation --no-index --no-deps --force-reinstall ./python
rm -rf python/build python/*.egg-info

# The Linux platform wheel (the Windows one is built and checked after the Windows build).
scripts/build-wheels.sh "$build" /nonexistent "$build/wheels" >/dev/null

# The installed package, not the checkout, is what the tests import. camsim's serial port 90 is
# had where the user may not bind it (with-low-ports.sh); without it, the serial test skips with
# camsim's note.
status=0
(cd python/tests && ZOVRA_LIB="$PWD/../../$build/libzovra.so.1" ZOVRA_BUILD="$PWD/../../$build" \
  ZOVRA_WHEELS="$PWD/../../$build/wheels" \
  ../../scripts/with-low-ports.sh "../../$venv/bin/python" -m pytest -q -p no:cacheprovider --rootdir=. .) || status=$?
if [ "$status" -eq 5 ]; then
  echo "pytest collected no tests" >&2
  exit 1
fi
[ "$status" -eq 0 ] || exit "$status"

$py python/tools/gendocs.py --output "$build/docs" --werror

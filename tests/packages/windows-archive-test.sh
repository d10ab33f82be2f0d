#!/usr/bin/env bash
# The Windows archive as a Windows developer gets it: unpacked, an example built with MinGW-w64
# from its contents alone, and run under Wine against the archive's camsim.exe on loopback.
#
#   tests/packages/windows-archive-test.sh ZIP
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
zip=$(realpath "${1:?usage: windows-archive-test.sh ZIP}")
tmp=$(mktemp -d)
export WINEPREFIX=$tmp/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
camsim_pid=
finish() {
  [ -z "$camsim_pid" ] || kill "$camsim_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap finish EXIT

python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$tmp"
top=$(find "$tmp" -mindepth 1 -maxdepth 1 -name 'zovra-*-win64' -type d)
[ -n "$top" ] || { echo "windows-archive: no zovra-*-win64 folder in $zip" >&2; exit 1; }
for f in bin/zovra.dll bin/zovra-cli.exe bin/camsim.exe lib/zovra.lib lib/zovra.def include/zovra.h \
         README-windows.txt examples/screening_station.c; do
  [ -f "$top/$f" ] || { echo "windows-archive: $f is missing" >&2; exit 1; }
done
# zovra.def lists exactly the DLL's exports, all of them ZOVRA_ functions.
sed -n 's/^ *\(ZOVRA_[A-Za-z0-9_]*\).*/\1/p' "$top/lib/zovra.def" | sort > "$tmp/def.txt"
x86_64-w64-mingw32-objdump -p "$top/bin/zovra.dll" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^\t\[/ {print $NF}' | sort > "$tmp/dll.txt"
diff "$tmp/def.txt" "$tmp/dll.txt" > /dev/null ||
  { echo "windows-archive: zovra.def and the DLL's exports differ" >&2; diff "$tmp/def.txt" "$tmp/dll.txt" >&2; exit 1; }

# Built from the archive alone: its header, its import library, the example's own helper header.
mkdir -p "$tmp/app"
x86_64-w64-mingw32-gcc-posix -std=c11 -static -Wall -Werror -I"$top/include" -I"$top/examples" \
  -o "$tmp/app/screening_station.exe" "$top/examples/screening_station.c" "$top/lib/zovra.lib"
x86_64-w64-mingw32-gcc-posix -std=c11 -static -Wall -Werror -I"$top/include" \
  -o "$tmp/app/zovra-login.exe" "$here/login.c" "$top/lib/zovra.lib"
cp "$top/bin/zovra.dll" "$tmp/app/"

wine "$top/bin/zovra-cli.exe" --version | tr -d '\r' | grep -qx "zovra-cli $(sed -n 's/^project(zovra VERSION \([0-9.]*\) .*/\1/p' "$here/../../CMakeLists.txt")" ||
  { echo "windows-archive: zovra-cli.exe --version is wrong" >&2; exit 1; }
wineserver -p 2>/dev/null || true  # one server for the programs below (the prefix exists now)

# camsim.exe on a free loopback address (it runs until its standard input closes).
address=
for _ in $(seq 50); do
  candidate=127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))
  if python3 -c 'import socket, sys; s = socket.socket(); s.bind((sys.argv[1], 8091))' "$candidate" 2>/dev/null; then
    address=$candidate; break
  fi
done
[ -n "$address" ] || { echo "windows-archive: no free loopback address" >&2; exit 1; }
mkfifo "$tmp/camsim.in"
wine "$top/bin/camsim.exe" --address "$address" --port 8091 < "$tmp/camsim.in" > "$tmp/camsim.log" 2>&1 &
camsim_pid=$!
exec 8> "$tmp/camsim.in"
for _ in $(seq 300); do
  (exec 3<>"/dev/tcp/$address/8091") 2>/dev/null && break
  sleep 0.1
done

(cd "$tmp/app" && timeout 120 wine ./zovra-login.exe "$address" 8091) | tr -d '\r' | grep -q "logged in" ||
  { echo "windows-archive: zovra-login.exe could not log in" >&2; cat "$tmp/camsim.log" >&2; exit 1; }
(cd "$tmp/app" && timeout 120 wine ./screening_station.exe --camera "$address" --port 8091 --user admin \
   --password admin --seconds 3 --threshold 37.3) > "$tmp/station.txt" 2>&1 || true
tr -d '\r' < "$tmp/station.txt" | grep -E "FEVER .*track [0-9]+ [0-9]+\.[0-9] C" | head -n 3 ||
  { echo "windows-archive: the example printed no fever:" >&2; cat "$tmp/station.txt" >&2; exit 1; }
exec 8>&-
wait "$camsim_pid" 2>/dev/null || true
camsim_pid=
echo "windows-archive: passed"

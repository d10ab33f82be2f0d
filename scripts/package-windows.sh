#!/usr/bin/env bash
# Builds the Windows archive OUT/zovra-VERSION-win64.zip with MinGW-w64 (a Release build of its own
# in OUT/win-build): zovra.dll, zovra.lib, zovra.def, zovra.h, zovra-cli.exe, camsim.exe, the C
# examples and README-windows.txt. Two builds of one commit in different folders give the same
# bytes: the source and build folders are mapped away and the time is the commit's.
#
#   scripts/package-windows.sh [--out DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-packages
[ "${1:-}" = "--out" ] && out=$(realpath -m "$2")
command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
  { echo "package-windows: MinGW-w64 is missing (scripts/setup-deps.sh --windows)" >&2; exit 1; }
scripts/fetch-windows-sources.sh

version=$(sed -n 's/^project(zovra VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH
build=$out/win-build
mkdir -p "$out"
map="-ffile-prefix-map=$root=. -ffile-prefix-map=$build=."
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DZOVRA_BUILD_TESTS=OFF -DZOVRA_BUILD_BENCH=OFF -DZOVRA_BUILD_EXAMPLES=OFF -DZOVRA_BUILD_DEV_TOOLS=OFF \
  -DCMAKE_C_FLAGS="$map" -DCMAKE_CXX_FLAGS="$map" -DCMAKE_SHARED_LINKER_FLAGS="-Wl,--no-insert-timestamp" \
  -DCMAKE_EXE_LINKER_FLAGS="-Wl,--no-insert-timestamp" > "$out/win-configure.log"
cmake --build "$build" -j"$(nproc)" --target zovra zovra-cli camsim > "$out/win-build.log" ||
  { tail -n 30 "$out/win-build.log" >&2; exit 1; }

name=zovra-$version-win64
zip=$out/$name.zip
python3 - "$zip" "$name" "$SOURCE_DATE_EPOCH" <<EOF
import sys, time, zipfile
zip_path, top, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
# ZIP times are local times from 1980 on; the commit's UTC time, fixed permissions, a fixed order.
stamp = time.gmtime(max(epoch, 315532800))[:6]
files = [
    ("bin/zovra.dll", "$build/zovra.dll"), ("bin/zovra-cli.exe", "$build/zovra-cli.exe"),
    ("bin/camsim.exe", "$build/camsim.exe"), ("lib/zovra.lib", "$build/zovra.lib"),
    ("lib/zovra.def", "$build/zovra.def"), ("include/zovra.h", "$root/include/zovra.h"),
    ("README-windows.txt", "$root/docs/README-windows.txt"), ("CHANGELOG.md", "$root/CHANGELOG.md"),
]
for example in ("discover", "enrol_faces", "live_to_file", "screening_station"):
    files.append((f"examples/{example}.c", f"$root/examples/c/{example}.c"))
files.append(("examples/example_common.h", "$root/examples/c/example_common.h"))
with zipfile.ZipFile(zip_path, "w", zipfile.ZIP_DEFLATED) as z:
    for arc, path in sorted(files):
        info = zipfile.ZipInfo(f"{top}/{arc}", stamp)
        info.external_attr = (0o755 if arc.endswith((".exe", ".dll")) else 0o644) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = 3
        with open(path, "rb") as f:
            z.writestr(info, f.read(), compresslevel=9)
EOF
echo "$zip"

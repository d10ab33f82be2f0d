#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds a consumer through find_package and
# checks the pkg-config file.
set -euo pipefail
build=$1; src=$2
prefix=$(mktemp -d); trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -f "$prefix/include/zovra.h"
test -L "$prefix/lib/libzovra.so"
cmake -S "$src/tests/install/consumer" -B "$prefix/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/consumer" >/dev/null
LD_LIBRARY_PATH="$prefix/lib" "$prefix/consumer/consumer"
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --libs zovra | grep -q -- '-lzovra'
echo "install and consumer build ok"

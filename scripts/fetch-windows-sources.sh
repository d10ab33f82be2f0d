#!/usr/bin/env bash
# Fetches the sources the Windows cross-build compiles itself: tinyxml2 from its Debian source
# package, pinned, unpacked with Debian's patches into build-deps/ (the build finds it there).
# Needs a deb-src entry; scripts/setup-deps.sh --windows adds one.
set -euo pipefail
cd "$(dirname "$0")/.."

tinyxml2_version=9.0.0+dfsg-3.1
dest=build-deps/tinyxml2
if [ -f "$dest/VERSION" ] && [ "$(cat "$dest/VERSION")" = "$tinyxml2_version" ]; then
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -qq "tinyxml2=$tinyxml2_version" >/dev/null)
rm -rf "$dest"
mkdir -p build-deps
mv "$work"/tinyxml2-*/ "$dest"
echo "$tinyxml2_version" > "$dest/VERSION"
echo "tinyxml2 $tinyxml2_version unpacked into $dest"

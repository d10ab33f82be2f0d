#!/usr/bin/env bash
# Checks the shared library's exported interface against the ABI recorded in the tree
# (abi/libzovra.abi, written by abidw):
#   - every exported symbol is a ZOVRA_ function or object under a ZOVRA_ version node;
#   - abidiff against the record finds no removed or changed function or variable, unless the
#     SONAME changed with it. Added exports are compatible: they pass, with a reminder to record them.
#
#   scripts/abi-check.sh [--record FILE] [--update] LIBRARY
#
# --update writes LIBRARY's ABI to the record instead (after a compatible addition, or with a new
# SONAME). The library must carry debug information (a RelWithDebInfo or Debug build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
record=$root/abi/libzovra.abi
update=0
while [ $# -gt 1 ]; do
  case $1 in
    --record) record=$2; shift 2 ;;
    --update) update=1; shift ;;
    *) break ;;
  esac
done
lib=${1:?usage: scripts/abi-check.sh [--record FILE] [--update] LIBRARY}
[ -f "$lib" ] || { echo "abi-check: no library $lib" >&2; exit 2; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# 1. What the library exports: ZOVRA_ names only, each with a ZOVRA_ version.
readelf --dyn-syms --wide "$lib" | awk 'NR > 3 && $7 != "UND" && $8 != "" { print $8 }' > "$tmp/exports"
[ -s "$tmp/exports" ] || { echo "abi-check: $lib exports nothing" >&2; exit 1; }
if grep -vE '^ZOVRA_[A-Za-z0-9_]+@@?ZOVRA_[0-9.]+$' "$tmp/exports" | grep -vE '^ZOVRA_[0-9.]+$' > "$tmp/stray"; then
  echo "abi-check: exported without a ZOVRA_ name and version node:" >&2
  head -n 20 "$tmp/stray" >&2
  exit 1
fi

abidw --no-corpus-path --no-comp-dir-path --no-show-locs --no-architecture --drop-private-types \
  --exported-interfaces-only --type-id-style hash --headers-dir "$root/include" \
  --out-file "$tmp/new.abi" "$lib"
soname_of() { sed -n "s/.*<abi-corpus .*soname='\([^']*\)'.*/\1/p" "$1" | head -n 1; }
new_soname=$(soname_of "$tmp/new.abi")

if [ $update -eq 1 ]; then
  mkdir -p "$(dirname "$record")"
  cp "$tmp/new.abi" "$record"
  echo "abi-check: recorded the ABI of $new_soname in $record"
  exit 0
fi
[ -f "$record" ] || { echo "abi-check: no recorded ABI $record (scripts/abi-check.sh --update $lib)" >&2; exit 1; }
old_soname=$(soname_of "$record")

# 2. The comparison. abidiff's status has bit 1 for an error, 4 for a change, 8 for an
# incompatible one; a changed type (a structure's size, a parameter) counts only as a change, so
# the summary lines decide: anything removed or changed is incompatible, only additions are not.
rc=0
abidiff --no-show-locs "$record" "$tmp/new.abi" > "$tmp/diff" 2>&1 || rc=$?
if [ $((rc & 3)) -ne 0 ]; then
  cat "$tmp/diff" >&2
  echo "abi-check: abidiff failed (status $rc)" >&2
  exit 1
fi
if [ $rc -eq 0 ]; then
  echo "abi-check: $new_soname matches the recorded ABI ($(wc -l < "$tmp/exports") exports)"
  exit 0
fi
incompatible=0
[ $((rc & 8)) -ne 0 ] && incompatible=1
grep -qE 'summary: .*(^|[^0-9])[1-9][0-9]* (Removed|Changed)' "$tmp/diff" && incompatible=1
cat "$tmp/diff"
if [ $incompatible -eq 1 ]; then
  if [ "$new_soname" = "$old_soname" ]; then
    echo "abi-check: INCOMPATIBLE change of the ABI of $old_soname (above): keep the interface, or" \
         "change the SONAME with it and record the new ABI (scripts/abi-check.sh --update)" >&2
    exit 1
  fi
  echo "abi-check: incompatible change with a new SONAME ($old_soname -> $new_soname): record it with" \
       "scripts/abi-check.sh --update"
  exit 0
fi
echo "abi-check: compatible additions to $new_soname (above): record them with scripts/abi-check.sh --update"

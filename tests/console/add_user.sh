#!/usr/bin/env bash
# zovra-console --add-user: the password comes from standard input (never the command line), is
# stored as an Argon2id hash only, and bad roles or short passwords are refused.
set -euo pipefail
console="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '[console]\nstate_dir = "%s"\n[http]\nlisten = "127.0.0.1:0"\n' "$dir" > "$dir/c.toml"

out=$(printf 'olga-very-secret\n' | "$console" --add-user olga --role operator "$dir/c.toml")
[ "$out" = "added user olga as operator" ] || { echo "unexpected: $out"; exit 1; }
out=$(printf 'olga-other-secret\n' | "$console" --add-user olga --role admin "$dir/c.toml")
[ "$out" = "updated user olga as admin" ] || { echo "unexpected: $out"; exit 1; }
grep -aq 'argon2id' "$dir/console.db" "$dir"/console.db-wal 2>/dev/null || { echo "no Argon2id hash stored"; exit 1; }
if grep -aq 'very-secret\|other-secret' "$dir"/console.db*; then echo "the password is stored in the clear"; exit 1; fi

if printf 'short\n' | "$console" --add-user nina --role viewer "$dir/c.toml" 2>/dev/null; then echo "a short password was taken"; exit 1; fi
if printf 'long-enough-pw\n' | "$console" --add-user nina --role root "$dir/c.toml" 2>/dev/null; then echo "role root was taken"; exit 1; fi
if "$console" --add-user nina --role viewer "$dir/c.toml" < /dev/null 2>/dev/null; then echo "no password was taken"; exit 1; fi
echo "add-user: ok"

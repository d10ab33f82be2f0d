#!/usr/bin/env bash
# Installs the built packages on a minimal Debian 12 root and uses them there, then purges them and
# checks that nothing of them is left.
#
#   tests/packages/clean-root.sh DEB_DIR
#
# The root (mmdebstrap, the host's Debian sources) holds the packages' dependencies and a compiler,
# so the install itself needs no network. It is cached outside the tree, keyed by that package
# list (ZOVRA_ROOT_CACHE, default /var/cache/zovra/clean-root), and each run works on an overlay of
# it in mount, PID and network namespaces of its own, where only loopback exists. Needs root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
debs=$(realpath "${1:?usage: clean-root.sh DEB_DIR}")
[ "$(id -u)" -eq 0 ] || { echo "clean-root: needs root" >&2; exit 1; }
suite=bookworm
cache=${ZOVRA_ROOT_CACHE:-/var/cache/zovra/clean-root}

ours=()
for d in "$debs"/*.deb; do
  case $d in *-dbgsym_*) continue ;; esac
  ours+=("$d")
done
[ ${#ours[@]} -gt 0 ] || { echo "clean-root: no packages in $debs" >&2; exit 1; }
names=$(for d in "${ours[@]}"; do dpkg-deb -f "$d" Package; done | sort)

# The dependencies (first of each alternative, no versions) less our own packages, and what the
# test builds with.
deps=$(for d in "${ours[@]}"; do dpkg-deb -f "$d" Depends; done | tr ',' '\n' |
  sed -e 's/|.*//' -e 's/(.*)//' -e 's/:any//' -e 's/[[:space:]]//g' | grep -v '^$' |
  grep -vxF -f <(echo "$names") || true)
include=$(printf '%s\n' $deps gcc libc6-dev make cmake pkg-config | sort -u | paste -sd, -)
key=$(printf '%s\n%s\n' "$suite" "$include" | sha256sum | cut -c1-16)
base=$cache/$key

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
if [ ! -d "$base" ]; then
  sources=()
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    case $f in
      *.sources) grep -qE '^Types:( .*)? deb( |$)' "$f" || continue ;;
      *) grep -qE '^deb ' "$f" || continue ;;
    esac
    sources+=("$f")
  done
  echo "clean-root: building the $suite root ($include)"
  rm -rf "$base.tmp"
  timeout 1200 mmdebstrap --quiet --variant=apt --include="$include" "$suite" "$base.tmp" "${sources[@]}"
  mv "$base.tmp" "$base"
fi
flock -u 9

work=$(mktemp -d /tmp/zovra-clean-root.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/debs" "$work/src"
cp "${ours[@]}" "$work/debs/"
cp "$here/login.c" "$here/CMakeLists.txt" "$here/inside.sh" "$work/src/"
# A CA and a certificate for the console's HTTPS check, made here: the root has no openssl program.
make_key() { openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "$@" 2> /dev/null; }
make_key -x509 -keyout "$work/src/ca.key" -out "$work/src/ca.pem" -subj /CN=clean-root-ca -days 2
make_key -keyout "$work/src/console.key" -out "$work/src/console.csr" -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1
openssl x509 -req -in "$work/src/console.csr" -CA "$work/src/ca.pem" -CAkey "$work/src/ca.key" -CAcreateserial \
  -out "$work/src/console.pem" -days 2 -copy_extensions copy 2> /dev/null

# Everything below runs in namespaces of its own: the overlay, the mounts and the processes end
# with it, and its network is loopback only.
unshare --mount --pid --net --fork --mount-proc bash -euo pipefail -c '
  base=$1 work=$2
  shift 2
  ip link set lo up
  mkdir -p "$work/ov"
  mount -t tmpfs tmpfs "$work/ov"
  mkdir -p "$work/ov/upper" "$work/ov/work" "$work/root"
  mount -t overlay overlay -o "lowerdir=$base,upperdir=$work/ov/upper,workdir=$work/ov/work" "$work/root"
  r=$work/root
  mount --rbind /dev "$r/dev"
  mount -t proc proc "$r/proc"
  mount -t tmpfs tmpfs "$r/tmp"
  mkdir -p "$r/tmp/debs" "$r/tmp/src"
  cp "$work"/debs/*.deb "$r/tmp/debs/"
  cp "$work"/src/* "$r/tmp/src/"
  chroot "$r" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    bash /tmp/src/inside.sh "$@"
' clean-root "$base" "$work" $names || { echo "clean-root: FAILED" >&2; exit 1; }
echo "clean-root: passed"

#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need (only those missing).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libtinyxml2-dev libcurl4-openssl-dev
  lighttpd
  # test streams for the AVI conversion and download tests (ffmpeg with libx264, the x264 program), ffprobe
  ffmpeg x264 curl
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libtomlplusplus-dev libmosquitto-dev nlohmann-json3-dev prometheus-cpp-dev mosquitto mosquitto-clients
  # the gateway's HTTP endpoint (metrics, health), its systemd readiness and watchdog, its thermal PNGs
  libcivetweb-dev libsystemd-dev libpng-dev
  # the gateway's TLS test makes its CA and certificates
  openssl
  # zovra-console: its stores, password hashing, HTTP server and its TLS; PostgreSQL's server for its tests
  libsqlite3-dev libpq-dev libsodium-dev libcivetweb-dev libssl-dev postgresql-15
  # zovra-console's pages, tested in headless Chromium through Selenium (npm brings axe-core)
  chromium chromium-driver python3-selenium nodejs
  # LAN search tests: namespaces, veth pairs and a bridge for the simulated cameras
  iproute2 util-linux
  # playback's RTSP source, the JPEG view, and their test peers (Xvfb, gst-rtsp-server, x264 streams)
  libavformat-dev libavcodec-dev libavutil-dev libturbojpeg0-dev libx11-dev libxext-dev
  xvfb x11-apps imagemagick ffmpeg x264 libgstrtspserver-1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly
  python3 python3-venv python3-setuptools python3-pytest python3-mypy
  # the wheels: built with Debian's build frontend and wheel, no package index
  python3-build python3-wheel
  # packages: Debian packages and lintian, the ABI check, the clean Debian 12 root
  dpkg-dev debhelper dh-python lintian abigail-tools binutils mmdebstrap debian-archive-keyring gpg mount
)

# ---- the Windows build (--windows): MinGW-w64, Wine to run the tests, and a deb-src entry so the
# build can fetch the sources it compiles itself (scripts/fetch-windows-sources.sh)
windows=0
[ "${1:-}" = "--windows" ] && windows=1
if [ $windows -eq 1 ]; then
  packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 wine dpkg-dev)
fi
deb_src=/etc/apt/sources.list.d/zovra-deb-src.sources
need_deb_src=0
[ $windows -eq 1 ] && ! grep -qs '^Types: deb-src' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list && need_deb_src=1

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && [ $need_deb_src -eq 0 ] && exit 0

# apt's own output goes to a log; its tail is shown only when the install fails.
log="$(cd "$(dirname "$0")/.." && pwd)/build/setup-deps.log"
mkdir -p "$(dirname "$log")"
: >"$log"
apt_quietly() {  # apt-get arguments...
  if ! $sudo env DEBIAN_FRONTEND=noninteractive apt-get "$@" >>"$log" 2>&1; then
    echo "setup-deps: apt-get $1 failed; the end of $log:" >&2
    tail -n 25 "$log" >&2
    exit 1
  fi
}

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
if [ $need_deb_src -eq 1 ]; then
  printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' |
    $sudo tee "$deb_src" >/dev/null
fi
what="the build, the tests and the demo"
[ $windows -eq 1 ] && what="$what, and the Windows build and its tests under Wine"
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup-deps: installing ${#missing[@]} Debian package(s) that $what need: ${missing[*]} (apt's output: $log)"
else
  echo "setup-deps: adding Debian's source packages to apt, for the sources the Windows build compiles (apt's output: $log)"
fi
apt_quietly update
if [ ${#missing[@]} -gt 0 ]; then
  apt_quietly install -y -o DPkg::Lock::Timeout=900 --no-install-recommends "${missing[@]}"
fi

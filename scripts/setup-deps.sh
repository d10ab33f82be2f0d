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
  # LAN search tests: namespaces, veth pairs and a bridge for the simulated cameras
  iproute2 util-linux
  # playback's RTSP source, the JPEG view, and their test peers (Xvfb, gst-rtsp-server, x264 streams)
  libavformat-dev libavcodec-dev libavutil-dev libturbojpeg0-dev libx11-dev libxext-dev
  xvfb x11-apps imagemagick ffmpeg x264 libgstrtspserver-1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly
  python3 python3-venv python3-setuptools python3-pytest python3-mypy
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing Debian packages: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

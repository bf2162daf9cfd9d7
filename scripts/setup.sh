#!/usr/bin/env bash
# Installs what WendMoor needs on Debian 12 and builds it into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake pkg-config g++ make
  libgtkmm-4.0-dev libvte-2.91-gtk4-dev nlohmann-json3-dev
  libgtest-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils imagemagick
  tmux zsh fonts-dejavu-core desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

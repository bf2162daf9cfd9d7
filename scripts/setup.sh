#!/usr/bin/env bash
# Installs what WendMoor needs on Debian 12, configures build/ and builds the
# targets named as arguments, or everything (tests and benchmarks included)
# when none are named.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake pkg-config g++ make
  libgtkmm-4.0-dev libvte-2.91-gtk4-dev nlohmann-json3-dev
  libgtest-dev libtsan2
  xvfb xauth xdotool x11-utils imagemagick
  tmux zsh desktop-file-utils clang-format
  # setpriv, which runs the app as another user in the state-file tests
  util-linux
  # a monospaced font, and fc-cache for the font list the settings offer
  fontconfig fonts-dejavu-core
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

# The benchmarks are configured with everything else so they cannot break
# unseen; they are run by hand.
scripts/configure.sh build -DWENDMOOR_BENCH=ON
if [ $# -eq 0 ]; then
  cmake --build build -j "$(nproc)"
else
  cmake --build build -j "$(nproc)" --target "$@"
fi

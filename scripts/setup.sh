#!/usr/bin/env bash
# Installs what WendMoor needs on Debian 12 and builds it into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake pkg-config g++ make
  libgtkmm-4.0-dev libvte-2.91-gtk4-dev nlohmann-json3-dev
  libgtest-dev libtsan2
  xvfb xauth xdotool x11-utils imagemagick
  tmux zsh fonts-dejavu-core desktop-file-utils clang-format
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

# The benchmarks are built with everything else so they cannot break unseen;
# they are run by hand. In CI (CI set) a warning fails the build.
werror=OFF
if [ -n "${CI:-}" ] && [ "$CI" != "false" ]; then werror=ON; fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWENDMOOR_BENCH=ON \
  -DCMAKE_COMPILE_WARNING_AS_ERROR="$werror" >/dev/null
cmake --build build -j "$(nproc)"

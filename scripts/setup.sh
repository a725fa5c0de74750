#!/usr/bin/env bash
# Installs every Debian package that the build, the demo and the tests need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build git
  clang libclang-rt-14-dev llvm
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libpng-dev libjpeg-dev libtiff-dev
  libfreetype-dev libfontconfig-dev libharfbuzz-dev fonts-noto-cjk fonts-dejavu-core
  libx11-dev libxrandr-dev libxext-dev
  libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri mesa-utils
  glslang-tools spirv-tools
  xvfb xauth xdotool x11-utils imagemagick libtiff-tools libjpeg-turbo-progs
  fonts-ipafont-gothic
  g++-mingw-w64-x86-64-posix
  libstb-dev libsdl2-dev libsdl2-ttf-dev libassimp-dev assimp-utils
  libphysfs-dev liblz4-dev libzstd-dev zip
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi

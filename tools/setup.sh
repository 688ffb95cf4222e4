#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing), then
# configures and builds with CMake into build/. Arguments go to the build:
# `tools/setup.sh --target render_manager` builds the program alone.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ cmake ninja-build pkg-config
  tcl8.6-dev tk8.6-dev libjpeg-dev libpng-dev libgif-dev libcurl4-openssl-dev
  libvips-dev
  nlohmann-json3-dev libx11-dev libxdamage-dev libxtst-dev libnotify-bin
  libgtest-dev xvfb xauth x11-utils imagemagick blender
  dpkg-dev binutils desktop-file-utils lintian
  python3 python3-pil python3-pil.imagetk
  clang libclang-rt-dev
  slurmctld slurmd slurm-client munge
)
tools/install_packages.sh "${packages[@]}"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build "$@"

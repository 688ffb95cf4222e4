#!/usr/bin/env bash
# The Windows build: installs MinGW-w64, Wine and icoutils (the program's
# icon is made from its PNG; only what is missing),
# cross-builds the third-party libraries once into a cache outside the source
# tree (tools/build_windows_deps.sh), then configures and builds the program
# and its tests into build-windows/. ./test.sh runs those tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install_packages.sh wine wine64 xvfb xauth icoutils
deps=$(tools/build_windows_deps.sh | tail -1)
cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DMINGW_DEPS="$deps" >/dev/null
cmake --build build-windows

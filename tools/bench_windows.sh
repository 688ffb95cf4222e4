#!/usr/bin/env bash
# The start-up benchmark of the Windows build under Wine:
#   tools/bench_windows.sh [rounds]      (15 by default)
# build/startup_bench times build-windows/startup_bench.exe
# (bench/startup_bench.cpp cross-built: the program's start-up) beside an
# empty window of wish86.exe, the same Windows Tk from the third-party cache,
# both through Wine, round after round, on a virtual display and in the
# Windows tests' private Wine prefix. The bench starts that prefix's
# wineserver before its rounds and stops it after them; should the run be cut
# short, the trap stops it all the same.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-15}

tools/setup.sh --target startup_bench >&2
tools/setup_windows.sh >&2
deps=$(tools/build_windows_deps.sh | tail -1)
cmake --build build-windows --target startup_bench >&2

prefix=$PWD/build-windows/wineprefix
stop_wine() {
  tests/windows/wine_run.sh "$prefix" --stop >/dev/null 2>&1 || true
}
trap stop_wine EXIT
xvfb-run -a -s "-screen 0 1280x800x24" \
  build/startup_bench "$rounds" --wine "$prefix" "$PWD/build-windows/startup_bench.exe" "$deps/bin/wish86.exe"

#!/usr/bin/env bash
# The Windows lane: builds the third-party libraries once into their cache,
# cross-builds the program and its tests into build-windows/
# (tools/setup_windows.sh), makes the zip and the installer
# (tools/build_windows.sh, into dist/) and runs the tests under Wine on a
# virtual display (every test there carries the label `windows`; one of them
# installs, starts and uninstalls the installer's program). The suite starts its own
# wineserver in a private prefix (build-windows/wineprefix) and stops it at
# the end; should the run be cut short, the trap stops it all the same.
# Arguments go to CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build_windows.sh >/dev/null
stop_wine() {
  tests/windows/wine_run.sh "$PWD/build-windows/wineprefix" --stop >/dev/null 2>&1 || true
}
trap stop_wine EXIT
# A screen that holds the window at 200 % (2400x1400 with its frame), for
# the high-DPI test.
xvfb-run -a -s "-screen 0 2560x1600x24" \
  ctest --test-dir build-windows --output-on-failure "$@"

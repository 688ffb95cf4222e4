#!/usr/bin/env bash
# Sets everything up (packages, build) and runs the whole test suite under a
# virtual X display. Without arguments it then runs the fuzzing lane too;
# arguments go to CTest and run only the chosen tests.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh
xvfb-run -a -s "-screen 0 1280x800x24" ctest --test-dir build --output-on-failure -j2 "$@"
if [ $# -eq 0 ]; then
  tools/fuzz.sh
fi

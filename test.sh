#!/usr/bin/env bash
# Sets everything up (packages, build) and runs the whole test suite under a
# virtual X display. Without arguments it then runs the other lanes too;
# arguments go to CTest and run only the chosen tests.
set -euo pipefail
cd "$(dirname "$0")"
# The Windows lane alone (./test.sh -L windows): its tests exist only in the
# cross build, so the Linux build and suite are left out.
if [[ " $* " == *" -L windows "* ]]; then
  exec tools/test_windows.sh "$@"
fi
tools/setup.sh
# Without arguments the Slurm lane runs on its own, below.
suite=("$@")
[ $# -eq 0 ] && suite=(-LE slurm)
xvfb-run -a -s "-screen 0 1280x800x24" ctest --test-dir build --output-on-failure -j2 "${suite[@]}"

# Slurm lane: a private two-node cluster on this machine (tests/slurm/) and
# real Blender renders on it. Where the cluster cannot start, it fails.
if [ $# -eq 0 ]; then
  xvfb-run -a -s "-screen 0 1280x800x24" ctest --test-dir build --output-on-failure \
    --no-tests=error -L slurm
fi

if [ $# -eq 0 ]; then
  # Sanitizer lane: the non-Blender tests again on an ASan + UBSan build
  # (build-asan/), LeakSanitizer on.
  tools/test_sanitized.sh
fi

if [ $# -eq 0 ]; then
  # Fuzzing: each harness for a bounded time on its seed corpus.
  tools/fuzz.sh
fi

# Windows lane: the MinGW-w64 cross build and its tests under Wine
# (tools/test_windows.sh); alone: ./test.sh -L windows, above.
if [ $# -eq 0 ]; then
  tools/test_windows.sh
fi

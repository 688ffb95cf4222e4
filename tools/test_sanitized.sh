#!/usr/bin/env bash
# The suite's non-Blender tests on an AddressSanitizer + UndefinedBehaviorSanitizer
# build of everything, in build-asan/. LeakSanitizer is on; tools/lsan.supp
# suppresses only leaks inside system libraries. Arguments go to CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
# No build type: RM_SANITIZE sets its own optimisation and debug-info flags.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE= -DRM_SANITIZE=ON >/dev/null
cmake --build build-asan
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
xvfb-run -a -s "-screen 0 1280x800x24" \
  ctest --test-dir build-asan --output-on-failure --no-tests=error -j2 -LE blender "$@"

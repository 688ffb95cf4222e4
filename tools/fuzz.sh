#!/usr/bin/env bash
# Builds the fuzz harnesses of tests/fuzz/ with clang's libFuzzer into
# build-fuzz/ and runs each for SECONDS (default 30) from its seed corpus in
# tests/fuzz/corpus/. New inputs go to a scratch folder, never into the
# corpus; an input that fails is kept in build-fuzz/failures/ and the script
# fails. Without clang it says so and does nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
if ! command -v clang++ >/dev/null; then
  echo "fuzzing skipped: clang++ is not installed" >&2
  exit 0
fi
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRM_FUZZ=ON \
  >/dev/null
cmake --build build-fuzz
mkdir -p build-fuzz/failures
status=0
for name in json checks pictures; do
  scratch=$(mktemp -d)
  echo "fuzzing $name for ${seconds}s"
  if ! build-fuzz/tests/fuzz/${name}_fuzz -max_total_time="$seconds" -timeout=30 \
       -artifact_prefix=build-fuzz/failures/"$name"- -print_final_stats=1 \
       "$scratch" tests/fuzz/corpus/"$name" 2>build-fuzz/"$name".log; then
    tail -40 build-fuzz/"$name".log
    echo "FAILED: ${name}_fuzz; the input is in build-fuzz/failures/" >&2
    status=1
  fi
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" build-fuzz/"$name".log || true
  rm -rf "$scratch"
done
exit $status

#!/usr/bin/env bash
# Sets everything up (packages, build) and starts the program in its working
# directory ./workdir, laid from assets/ the first time.
set -euo pipefail
cd "$(dirname "$0")"
# The program alone: the tests and benchmarks are built by ./test.sh.
tools/setup.sh --target render_manager
workdir="${RENDER_MANAGER_WORKDIR:-$PWD/workdir}"
if [ ! -d "$workdir" ]; then
  mkdir -p "$workdir"
  cp -R assets/. "$workdir/"
fi
cd "$workdir"
exec "$OLDPWD/build/render_manager"

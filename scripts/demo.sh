#!/bin/bash
# Installs what is missing, builds, and runs the demo. The build's own
# output goes to $build/demo-build.log.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
build=${TARN_BUILD_DIR:-$root/build}
log=$build/demo-build.log
mkdir -p "$build"
echo "building $build (log: $log) ..."
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF &&
       cmake --build "$build" -j "$(nproc)"; } >"$log" 2>&1; then
  tail -n 30 "$log"
  echo "the build failed; its whole output is in $log"
  exit 1
fi
exec bash "$root/scripts/demo-run.sh" "$build"

#!/bin/bash
# Installs what is missing, builds, and runs the demo.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
build=${TARN_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target tarn_demo_requests tarnMIB tgrd_sim
exec bash "$root/scripts/demo-run.sh" "$build"

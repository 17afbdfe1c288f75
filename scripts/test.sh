#!/bin/bash
# Installs what is missing, builds the sanitizer test build and runs the
# whole test suite through ctest; the last line is the count of tests run
# and failed. Exit status is ctest's.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
build=${TARN_BUILD_DIR:-$root/build-test}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Asan >/dev/null
cmake --build "$build" -j "$(nproc)"
cd "$build"
# ctest's own summary stands a few lines above its time totals: repeat it
# last, so the final line says how many tests ran and how many failed.
set +e
ctest --output-on-failure -j "$(nproc)" "$@" 2>&1 | tee ctest-last.log
rc=${PIPESTATUS[0]}
summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' ctest-last.log | tail -n 1)
echo "${summary:-no tests were run}"
exit "$rc"

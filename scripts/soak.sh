#!/bin/bash
# Runs the whole test suite N times (default 3) in the sanitizer test build
# while every CPU is kept busy, to show that no time limit in it assumes an
# idle machine. One line per round, then a summary; exit status 1 if any
# round failed. Each round's ctest output stays in BUILD/soak-round-K.log.
#   scripts/soak.sh [N [CTEST_ARGS...]]
# TARN_SOAK_WORKERS sets the number of busy workers (default: one per CPU).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-3}
shift $(($# > 0))
build=${TARN_BUILD_DIR:-$root/build-test}
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Asan >/dev/null
cmake --build "$build" -j "$(nproc)"

cpus=$(nproc)
workers=${TARN_SOAK_WORKERS:-$cpus}
load=()
stop_load() {
  if [ ${#load[@]} -gt 0 ]; then
    kill "${load[@]}" 2>/dev/null || true
    wait "${load[@]}" 2>/dev/null || true
    load=()
  fi
}
trap stop_load EXIT
trap 'exit 130' INT TERM HUP
if command -v stress-ng >/dev/null; then
  stress-ng --cpu "$workers" --quiet &
  load+=($!)
  generator="stress-ng --cpu $workers"
else
  for _ in $(seq "$workers"); do
    while :; do :; done &
    load+=($!)
  done
  generator="$workers busy loops"
fi

bad=0
declare -A failures=()
cd "$build"
for round in $(seq "$rounds"); do
  log=$build/soak-round-$round.log
  ctest --output-on-failure -j "$cpus" "$@" >"$log" 2>&1 || true
  summary=$(sed -nE 's/.* tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1 \2/p' "$log" | tail -n 1)
  names=$(awk '/The following tests FAILED:/ { f = 1; next } f && $2 == "-" { print $3 }' "$log" | paste -sd ' ')
  if [ -n "$summary" ]; then
    failed=${summary% *} total=${summary#* }
    echo "round $round/$rounds: $((total - failed)) passed, $failed failed${names:+: $names}"
  else
    failed=1
    echo "round $round/$rounds: no ctest summary, see $log"
  fi
  if [ "$failed" -ne 0 ]; then
    bad=$((bad + 1))
    for n in $names; do failures[$n]=$((${failures[$n]:-0} + 1)); done
  fi
done
stop_load
for n in "${!failures[@]}"; do echo "  $n failed in ${failures[$n]} of $rounds rounds"; done
echo "$rounds rounds of the suite under load ($generator)"
echo "soak: $((rounds - bad)) passed, $bad failed"
[ "$bad" -eq 0 ]

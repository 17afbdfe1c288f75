#!/bin/bash
# A plug-in exports its entry points and service routines, nothing else.
#   check_exports.sh PLUGIN.so NAME...
# Sanitizer builds add their own instrumentation symbols (__odr_asan.*,
# __asan_*), which are left out of the comparison.
set -u
so=$1
shift
want=$(printf '%s\n' "$@" | sort)
got=$(nm -D --defined-only "$so" | awk '{print $3}' | grep -v -e '^__odr_asan' -e '^__asan' -e '^__ubsan' | sort)
if [ "$got" != "$want" ]; then
  echo "FAIL: $so exports:"; echo "$got"
  echo "expected:"; echo "$want"
  exit 1
fi

#!/bin/bash
# Every simulator prints its usage on --help and on a bad option, and a
# bad option is an error.
#   sim_usage_test.sh PROGRAM...
fails=0
for prog in "$@"; do
  name=$(basename "$prog")
  help=$("$prog" --help 2>&1)
  bad=$("$prog" --no-such-option 2>&1)
  bad_rc=$?
  if ! grep -q "^usage: .*$name" <<<"$help"; then
    echo "FAIL: $name --help: $help"
    fails=$((fails + 1))
  fi
  if [ "$bad_rc" -eq 0 ] || ! grep -q "^usage: .*$name" <<<"$bad"; then
    echo "FAIL: $name --no-such-option (status $bad_rc): $bad"
    fails=$((fails + 1))
  fi
done
[ "$fails" -eq 0 ] && echo "all usage checks passed"
exit $((fails != 0))

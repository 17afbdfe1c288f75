#!/bin/bash
# A script whose expectations are wrong must fail, naming its line.
#   check_script_fails.sh DSHOST PLUGIN.so SCRIPT LINE MESSAGE [glob]
# With "glob", LINE and MESSAGE are shell patterns (a stop whose text holds
# a time, a report from a handler that may come at one of two lines).
set -u
dshost=$1 so=$2 script=$3 line=$4 want=$5 glob=${6:-}
# A run that stops at once leaves its private directories behind: they go
# with this one.
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
err=$(TMPDIR=$tmp "$dshost" run -m 50 "$so" "$script" 2>&1)
rc=$?
if [ -n "$glob" ]; then
  # shellcheck disable=SC2053
  [[ "$err" == *"$script:"$line": "$want* ]] && matched=1 || matched=0
else
  [[ "$err" == *"$script:$line: $want"* ]] && matched=1 || matched=0
fi
if [ $rc -ne 1 ] || [ $matched -ne 1 ]; then
  echo "FAIL: exit $rc, expected 1 and \"$script:$line: $want\"; output:"
  echo "$err"
  exit 1
fi

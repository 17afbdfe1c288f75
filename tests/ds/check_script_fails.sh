#!/bin/bash
# A script whose expectations are wrong must fail, naming its line.
#   check_script_fails.sh DSHOST PLUGIN.so SCRIPT LINE MESSAGE
set -u
dshost=$1 so=$2 script=$3 line=$4 want=$5
err=$("$dshost" run -m 50 "$so" "$script" 2>&1)
rc=$?
if [ $rc -ne 1 ] || [[ "$err" != *"$script:$line: $want"* ]]; then
  echo "FAIL: exit $rc, expected 1 and \"$script:$line: $want\"; output:"
  echo "$err"
  exit 1
fi

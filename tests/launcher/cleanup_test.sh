#!/bin/bash
# A test that fails leaving background processes behind: the launcher must
# pass the failure on, and the processes must be gone once it returns.
set -u
ns_run=$1
tag="300.$$"          # a sleep duration no other test uses
"$ns_run" -- bash -c "sleep $tag & sleep $tag & exit 3"
rc=$?
if [ $rc -ne 3 ]; then echo "exit status $rc, wanted 3"; exit 1; fi
sleep 0.2
if pgrep -f "^sleep $tag\$" >/dev/null; then
  echo "processes left behind: $(pgrep -f "^sleep $tag\$" | tr '\n' ' ')"
  exit 1
fi
echo "failure passed on and no process left behind"

#!/bin/bash
# dshost info: the registration of a good plug-in, and the refusals.
#   check_info.sh DSHOST VIORECONF_SO EXPECTED_INFO FAKE_DIR
set -u
dshost=$1 good=$2 expected=$3 fakes=$4
status=0

out=$("$dshost" info "$good")
rc=$?
if [ $rc -ne 0 ] || [ "$out" != "$(cat "$expected")" ]; then
  echo "FAIL: dshost info $good (exit $rc) printed:"; echo "$out"
  echo "expected:"; cat "$expected"
  status=1
fi

# plug-in | message the refusal must carry
while IFS='|' read -r so want; do
  [ -z "$so" ] && continue
  err=$("$dshost" info "$fakes/$so" 2>&1 >/dev/null)
  rc=$?
  if [ $rc -ne 1 ] || [[ "$err" != *"$want"* ]]; then
    echo "FAIL: $so: exit $rc, message: $err"
    echo "  expected exit 1 and: $want"
    status=1
  fi
done <<'TABLE'
fake_badversion.so|has interface version 2, expected 1
fake_opsrefuses.so|ops("dr-vio") gives no handler table for a service it registers
fake_sameinfo.so|info() does not return a new record on each call
mismatch/vioreconf.so|does not register what the service table gives
missing.so|cannot load plug-in
TABLE

# the mismatch report shows both sides
err=$("$dshost" info "$fakes/mismatch/vioreconf.so" 2>&1 >/dev/null)
if [[ "$err" != *"versions: 1.0"* ]] || [[ "$err" != *"versions: 1.1"* ]]; then
  echo "FAIL: the mismatch report does not show both version lists: $err"
  status=1
fi
exit $status

# Helpers of the sandbox tests: a failure counter and exact comparisons.
. "$TARN_SOURCE_DIR/sim/p2v/sandbox.sh"

fails=0

# expect_eq WHAT GOT WANT
expect_eq() {
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1"
    diff <(printf '%s\n' "$3") <(printf '%s\n' "$2") | sed 's/^/    /'
    fails=$((fails + 1))
  else
    echo "ok: $1"
  fi
}

# sandbox_commands NAME...: the argument vectors of those stand-ins' runs,
# one a line, in the order they ran.
sandbox_commands() {
  awk -v names=" $* " '/^=== / {if (line != "") print line; line = ""; keep = index(names, " " $2 " ") > 0}
       keep && /^arg / {sub(/^arg [0-9]+ /, ""); line = (line == "" ? $0 : line " " $0)}
       END {if (line != "") print line}' "$SANDBOX_ROOT/sim/journal"
}

finish() {
  if [ "$fails" -ne 0 ]; then
    echo "$fails check(s) failed"
    exit 1
  fi
  echo "all checks passed"
  exit 0
}

USAGE_TEXT='tgrp2v prepare [-b zvol | file | disk ] [-B <backend:vol:vdisk> [-B ...]]
               [-c <cpu>] [-m <mountpoint>:<size> [-m ...]] [-M <memsize>]
               [-o keep-mac] [-o keep-hostid] [-p <prefix>]
               [-s] [-x no-auto-adjust-fs] [-x remove-unused-slices]
               [-v] -d <data_dir> <domain>
tgrp2v prepare -R <guest_root>  [-c <cpu>] [-o keep-mac] [-o keep-hostid]
               [-M <memsize>] [-v] -d <data_dir> <domain>
tgrp2v prepare -C <domain>
'

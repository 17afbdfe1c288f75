#!/bin/bash
# Every child the tool starts, through the manager wrappers of the
# preparation sequence and through the utilities, has exactly the
# environment "PATH=/usr/bin:/usr/sbin", no descriptor above 2, and
# /dev/null as its output when quiet; the VCPU and memory rules read the
# manager's listings.
set -u
. "$(dirname "$0")/sandbox_lib.sh"
sandbox_init "$TARN_BINARY_DIR" /tmp/tarn-p2v-sandbox || { echo "sandbox setup failed"; exit 1; }
sandbox_copy_prog "$TARN_BINARY_DIR/tests/p2v/p2v_exec_probe" /usr/bin/p2v_exec_probe || exit 1
mkdir -p "$SANDBOX_ROOT/data"
cp "$TARN_SOURCE_DIR/tests/data/p2v/datadir/manifest" "$SANDBOX_ROOT/data/manifest"
J=$SANDBOX_ROOT/sim/journal
err=$SANDBOX_ROOT/tmp/err

# Each record must show only the sane environment and descriptors 0-2.
check_records() {
  local prog=$1 n=$2
  expect_eq "$prog: $n runs" "$(grep -c "^=== $prog\$" "$J")" "$n"
  expect_eq "$prog: environment" "$(sandbox_records "$prog" | grep '^env ' | sort -u)" \
    "env PATH=/usr/bin:/usr/sbin"
  expect_eq "$prog: one environment entry per run" \
    "$(sandbox_records "$prog" | grep -c '^env ')" "$n"
  expect_eq "$prog: no descriptor above 2" \
    "$(sandbox_records "$prog" | awk '$1 == "fd" && $2 > 2' )" ""
}

# --- The preparation sequence: manager queries. Two free VCPUs; memory of
# 1.5 GiB, 1.5 MiB (counts 1 MB) and one byte short of 1 MiB (counts 0).
cat >>"$SANDBOX_ROOT/sim/tgr/state" <<'STATE'
free-vcpu 8
free-vcpu 9
free-mem 0x40000000 1610612736
free-mem 0x80000000 1572864
free-mem 0x90000000 1048575
STATE
# Descriptors 5 and 7 are open in the tool; no child may inherit them.
sandbox_tool -v -v -d /data g 2>"$err" 5</etc/hostname 7>>"$SANDBOX_ROOT/tmp/extra"
rc=$?
expect_eq "sequence: stops with status 1 where the later steps begin" "$rc" 1
expect_eq "sequence: VCPU and memory reports" "$(head -4 "$err")" \
"Available VCPUs: 2
WARNING: there are insufficient free VCPUs available for the guest domain (need: 4, available: 2).
Available memory: 1537 MB
WARNING: there is insufficient memory available for the guest domain (need: 8192 MB, available: 1537 MB)"

check_records tgr 3
expect_eq "tgr: argument vectors in order" "$(grep '^arg ' "$J")" \
"arg 0 tgr
arg 1 list-domain
arg 2 g
arg 0 tgr
arg 1 list-devices
arg 2 -p
arg 3 vcpu
arg 0 tgr
arg 1 list-devices
arg 2 -p
arg 3 memory"
expect_eq "tgr: working directory" "$(grep '^cwd ' "$J" | sort -u)" "cwd /var/run"
# list-domain is quiet: its output and errors go to /dev/null.
expect_eq "list-domain: output and error on /dev/null" \
  "$(awk '/^=== tgr$/{n++} n==1 && /^fd [12] /' "$J")" "fd 1 chr 1:3
fd 2 chr 1:3"
# The queries read the standard output through a pipe; errors inherited.
expect_eq "list-devices: output on a pipe, error inherited" \
  "$(awk '/^=== tgr$/{n++} n>=2 && /^fd [12] /' "$J")" "fd 1 fifo
fd 2 file
fd 1 fifo
fd 2 file"

# --- Options override the manifest; a small manifest memory is raised.
: >"$J"
sed 's/^memory .*/memory 512/' "$TARN_SOURCE_DIR/tests/data/p2v/datadir/manifest" \
  >"$SANDBOX_ROOT/data/manifest"
sandbox_tool -v -v -v -d /data g 2>"$err"
expect_eq "memory of 512 MB is raised to 1024 MB" "$(sed -n 3p "$err")" \
  "NOTICE: setting guest memory to 1024 MB"
sandbox_tool -v -v -c 2 -M 1g -d /data g 2>"$err"
expect_eq "-c and -M are used instead of the manifest" "$(head -2 "$err")" \
"Available VCPUs: 2
Available memory: 1537 MB"
expect_eq "no warning when enough is free" "$(grep -c WARNING "$err")" 0

# A failed memory query counts as nothing free.
echo "fail list-devices 1" >>"$SANDBOX_ROOT/sim/tgr/state"
sandbox_tool -c 1 -M 1g -d /data g 2>"$err"
expect_eq "failed queries give 0" "$(grep -v '^tgr list-devices: failed' "$err" | head -2)" \
"WARNING: there are insufficient free VCPUs available for the guest domain (need: 1, available: 0).
WARNING: there is insufficient memory available for the guest domain (need: 1024 MB, available: 0 MB)"
sed -i '/^fail /d' "$SANDBOX_ROOT/sim/tgr/state"

# --- The utilities, driven directly.
: >"$J"
printf 's!/dev/dsk/c1t0d0s!/dev/dsk/c0d0s!\n' >"$SANDBOX_ROOT/tmp/script"
printf '/dev/dsk/c1t0d0s0\t/dev/rdsk/c1t0d0s0\t/\tufs\t1\tno\t-\n' >"$SANDBOX_ROOT/tmp/vfstab"
echo 1 >"$SANDBOX_ROOT/sim/answers/ufsrestore"
sandbox_run /usr/bin/p2v_exec_probe <"$SANDBOX_ROOT/tmp/vfstab" >"$SANDBOX_ROOT/tmp/out" 2>"$err"
expect_eq "utilities: results" "$(cat "$SANDBOX_ROOT/tmp/out")" \
"quiet 0
shown 0
mount 0
mount 0
make_dir 0
sed 0
sed again -1
failing -1
missing -1"
for p in newfs zfs mount ufsrestore; do
  check_records $p "$([ $p = mount ] && echo 2 || echo 1)"
done
expect_eq "quiet child: output and error on /dev/null" \
  "$(sandbox_records newfs | grep '^fd ')" "fd 0 file
fd 1 chr 1:3
fd 2 chr 1:3"
expect_eq "shown child: output and error inherited" \
  "$(sandbox_records zfs | grep '^fd [12] ')" "fd 1 file
fd 2 file"
expect_eq "mount argument vectors" "$(sandbox_records mount | grep '^arg ')" \
"arg 0 mount
arg 1 -o
arg 2 nologging
arg 3 /dev/dsk/c0d1s0
arg 4 /var/run/tgrp2v/g
arg 0 mount
arg 1 /dev/dsk/c0d1s3
arg 2 /var/run/tgrp2v/g/usr"
expect_eq "real mkdir made the path" "$([ -d "$SANDBOX_ROOT/tmp/made/a/b" ] && echo yes)" yes
expect_eq "real sed wrote the copy" "$(cat "$SANDBOX_ROOT/tmp/vfstab.p2v")" \
  "$(printf '/dev/dsk/c0d0s0\t/dev/rdsk/c1t0d0s0\t/\tufs\t1\tno\t-')"
expect_eq "utilities: nothing on standard error" "$(cat "$err")" ""

# sed and mkdir are the system's own in the sandbox; swap in recorders to
# see how exec_sed and make_dir start them.
: >"$J"
sandbox_copy_prog "$TARN_BINARY_DIR/sim/p2v/p2v_sim_cmd" /usr/bin/sed || exit 1
sandbox_copy_prog "$TARN_BINARY_DIR/sim/p2v/p2v_sim_cmd" /usr/bin/mkdir || exit 1
sandbox_run /usr/bin/p2v_exec_probe sed-mkdir <"$SANDBOX_ROOT/tmp/vfstab" >"$SANDBOX_ROOT/tmp/out" 2>"$err"
expect_eq "sed and mkdir: results" "$(cat "$SANDBOX_ROOT/tmp/out")" "sed 0
make_dir 0"
check_records sed 1
check_records mkdir 1
expect_eq "sed: arguments, output on the new file" \
  "$(sandbox_records sed | grep -E '^(arg|fd [12]) ')" "arg 0 sed
arg 1 -f
arg 2 /tmp/script
arg 3 /tmp/vfstab
fd 1 file
fd 2 file"
expect_eq "sed: the new file has mode 0644" "$(stat -c %a "$SANDBOX_ROOT/tmp/rec.p2v")" 644
expect_eq "mkdir: quiet, arguments" "$(sandbox_records mkdir | grep -E '^(arg|fd [12]) ')" \
"arg 0 mkdir
arg 1 -p
arg 2 /tmp/rec/dir
fd 1 chr 1:3
fd 2 chr 1:3"

finish

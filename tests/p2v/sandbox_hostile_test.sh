#!/bin/bash
# Manifests crafted against the tool (tests/data/p2v/hostile): a disk name
# the image edits could not put into their sed script is refused while
# the manifest is read, before any back-end, volume or virtual disk is
# made; unused slices that add up past their disk are removed without the
# disk's block count wrapping (the sanitizer build would abort).
set -u
. "$(dirname "$0")/sandbox_lib.sh"
sandbox_init "$TARN_BINARY_DIR" /tmp/tarn-p2v-sandbox || { echo "sandbox setup failed"; exit 1; }
J=$SANDBOX_ROOT/sim/journal
S=$SANDBOX_ROOT/sim/tgr/state
HOSTILE=$TARN_SOURCE_DIR/tests/data/p2v/hostile
err=$SANDBOX_ROOT/tmp/err
printf '%s\n' "free-vcpu 0" "free-vcpu 1" "free-mem 0x10000000 4294967296" >>"$S"
DEV0=/devices/virtual-devices@100/channel-devices@200/disk@0:c,raw
echo "geom $DEV0 1000 16 128" >"$SANDBOX_ROOT/sim/platform/table"

commands() { sandbox_commands tgr zfs fmthard; }

for c in disk_name unused_slices; do
  mkdir -p "$SANDBOX_ROOT/data/$c"
  cp "$HOSTILE/$c/manifest" "$SANDBOX_ROOT/data/$c/"
done

# 1. A sed metacharacter in the disk name.
: >"$J"
sandbox_tool -b zvol -d /data/disk_name g 2>"$err"
expect_eq "disk name: status" "$?" 1
expect_eq "disk name: refused while reading the manifest" "$(cat "$err")" \
"Invalid disk name '/dev/dsk/c1t0d0!e' in manifest.
Could not parse manifest /data/disk_name/manifest"
expect_eq "disk name: only the domain check ran" "$(commands)" "tgr list-domain g"

# 2. Two unused slices of INT32_MAX blocks on a disk of 8388608.
: >"$J"
sandbox_tool -x remove-unused-slices -x no-auto-adjust-fs -b zvol -d /data/unused_slices g 2>"$err"
expect_eq "unused slices: status (no archives to extract), no sanitizer report" "$?:$(grep -c 'runtime error' "$err")" "1:0"
expect_eq "unused slices: the disk sized from its kept slices" "$(commands)" \
"tgr list-domain g
tgr list-devices -p vcpu
tgr list-devices -p memory
zfs create -pV 4084M tank/tarns/g/disk0
tgr add-vdsdev /dev/zvol/dsk/tank/tarns/g/disk0 g-vol0@primary-vds0
tgr add-vdisk g-disk0 g-vol0@primary-vds0 primary
tgr list-bindings -p primary
fmthard -s - /dev/rdsk/c0d0s2"
expect_eq "unused slices: only slices 0, 1 and 7 labelled" \
  "$(sandbox_records fmthard | sed -n 's/^stdin //p')" '       0      2     0          0   4196352
       1      3     1    4196352   1050624
       7      8     0    5246976   2099200'
finish

#!/bin/bash
# The guest's disks in a normal run: the manager and zfs commands in
# order, the slice table fmthard receives, a refused resize that creates
# nothing, device links that appear late, and the platform questions asked
# about the right files.
set -u
. "$(dirname "$0")/sandbox_lib.sh"
sandbox_init "$TARN_BINARY_DIR" /tmp/tarn-p2v-sandbox || { echo "sandbox setup failed"; exit 1; }
sandbox_copy_prog "$TARN_BINARY_DIR/tests/p2v/p2v_disk_probe" /usr/bin/p2v_disk_probe || exit 1
sandbox_copy_prog "$TARN_BINARY_DIR/tests/p2v/p2v_vdisks_probe" /usr/bin/p2v_vdisks_probe || exit 1
J=$SANDBOX_ROOT/sim/journal
S=$SANDBOX_ROOT/sim/tgr/state
T=$SANDBOX_ROOT/sim/platform/table
L=$SANDBOX_ROOT/sim/platform/log
err=$SANDBOX_ROOT/tmp/err
mkdir -p "$SANDBOX_ROOT/data/g"
cp "$TARN_SOURCE_DIR/tests/data/p2v/onedisk/manifest" "$SANDBOX_ROOT/data/g/"
cp "$S" "$SANDBOX_ROOT/tmp/state.clean"
printf '%s\n' "free-vcpu 0" "free-vcpu 1" "free-mem 0x10000000 4294967296" >>"$SANDBOX_ROOT/tmp/state.clean"
DEV0=/devices/virtual-devices@100/channel-devices@200/disk@0:c,raw

# reset: a fresh manager model, journal, platform table and device links.
reset() {
  cp "$SANDBOX_ROOT/tmp/state.clean" "$S"
  : >"$J"
  : >"$L"
  echo "geom $DEV0 1000 16 128" >"$T"
  rm -rf "$SANDBOX_ROOT/dev/dsk" "$SANDBOX_ROOT/dev/rdsk" "$SANDBOX_ROOT/devices" "$SANDBOX_ROOT/export"
  mkdir "$SANDBOX_ROOT/dev/dsk" "$SANDBOX_ROOT/dev/rdsk"
}

commands() { sandbox_commands tgr zfs fmthard mkfile; }

TABLE='       0      2     0          0   4196352
       1      3     1    4196352   1050624
       7      8     0    5246976   2099200'

# 1. The tool itself: its steps up to the labelled disks. (What follows
# them, the file systems, needs archives this data directory lacks.)
reset
sandbox_tool -x no-auto-adjust-fs -b zvol -d /data/g g 2>"$err"
expect_eq "tool: status" "$?" 1
expect_eq "tool: report" "$(head -1 "$err")" "Creating vdisks ..."
expect_eq "tool: commands in order" "$(commands | sed -n 1,8p)" \
"tgr list-domain g
tgr list-devices -p vcpu
tgr list-devices -p memory
zfs create -pV 4596M tank/tarns/g/disk0
tgr add-vdsdev /dev/zvol/dsk/tank/tarns/g/disk0 g-vol0@primary-vds0
tgr add-vdisk g-disk0 g-vol0@primary-vds0 primary
tgr list-bindings -p primary
fmthard -s - /dev/rdsk/c0d0s2"
expect_eq "tool: fmthard's stdin is a pipe, stdout /dev/null" \
  "$(sandbox_records fmthard | grep -E '^fd [0-2] ')" "fd 0 fifo
fd 1 chr 1:3
fd 2 $(sandbox_records fmthard | grep '^fd 2 ' | cut -d' ' -f3-)"
expect_eq "tool: the slice table: kept slices, whole cylinders, from block 0" \
  "$(sandbox_records fmthard | sed -n 's/^stdin //p')" "$TABLE"
expect_eq "tool: geometry asked of the new disk's raw slice 2" "$(cat "$L")" "ioctl DKIOCGGEOM $DEV0"

# 2. The whole manager sequence of a normal run, to the boot device.
reset
sandbox_run /usr/bin/p2v_disk_probe -v -b zvol -d /data/g g 2>"$err" >/dev/null
expect_eq "full run: status" "$?" 0
expect_eq "full run: commands in order" "$(commands)" \
"tgr list-domain g
tgr list-devices -p vcpu
tgr list-devices -p memory
zfs create -pV 4596M tank/tarns/g/disk0
tgr add-vdsdev /dev/zvol/dsk/tank/tarns/g/disk0 g-vol0@primary-vds0
tgr add-vdisk g-disk0 g-vol0@primary-vds0 primary
tgr list-bindings -p primary
fmthard -s - /dev/rdsk/c0d0s2
tgr add-domain g
tgr set-vcpu 2 g
tgr set-mem 2048M g
tgr add-vnet vnet0 primary-vsw0 g
tgr list-bindings -p primary
tgr rm-vdisk g-disk0 primary
tgr add-vdisk disk0 g-vol0@primary-vds0 g
tgr set-variable boot-device=disk0:a g"
expect_eq "full run: progress" "$(cat "$err")" "Creating vdisks ...
Creating vdisk g-disk0 ...
Creating volume g-vol0@primary-vds0 (4596 MB)...
Creating VTOC on /dev/rdsk/c0d0s2 (disk0) ...
Creating domain ...
Attaching vdisks to domain g ...
Attaching volume g-vol0@primary-vds0 as vdisk disk0 ...
Setting boot-device to disk0:a"
expect_eq "full run: the guest holds the disk" "$(grep -E '^(vdisk|var) ' "$S")" \
"vdisk g disk0 g-vol0 primary-vds0 0
var g boot-device disk0:a"

# 3. A resize below the usage and one below the minimum: both refused,
# nothing created.
reset
sandbox_tool -b zvol -m /:1024m -m /export:600m -d /data/g g 2>"$err"
expect_eq "resize: status" "$?" 1
expect_eq "resize: texts" "$(cat "$err")" "Creating vdisks ...
Resizing partitions ...
ERROR: the requested size for file system / is below its current usage.
ERROR: the requested size for file system /export is too small.
Resize failed.
Cannot create vdisks."
expect_eq "resize: nothing created" "$(commands | grep -cE '^(zfs|tgr add-)')" 0

# 4. An accepted resize restacks the disk before it is labelled.
reset
sandbox_tool -b zvol -m /export:700m -d /data/g g 2>"$err"
expect_eq "resize accepted: back-end of the new disk size" "$(commands | grep '^zfs')" \
  "zfs create -pV 3760M tank/tarns/g/disk0"
expect_eq "resize accepted: slice 7 grown, laid out after slice 1" \
  "$(sandbox_records fmthard | sed -n 's/^stdin //p')" '       0      2     0          0   4196352
       1      3     1    4196352   1050624
       7      8     0    5246976   1435648'

# 5. Device links that appear three seconds after the disk was added.
reset
echo "link-delay 3" >>"$S"
start=$(date +%s)
sandbox_tool -x no-auto-adjust-fs -b zvol -d /data/g g 2>"$err"
took=$(( $(date +%s) - start ))
expect_eq "late links: the disk steps went through" "$(grep -cE 'translations|VTOC|Cannot create vdisks' "$err")" 0
expect_eq "late links: labelled" "$(sandbox_records fmthard | grep -c '^arg 3 /dev/rdsk/c0d0s2$')" 1
expect_eq "late links: waited for them" "$([ "$took" -ge 3 ] && echo yes)" yes

# 6. A geometry of 0 heads is no geometry.
reset
echo "geom $DEV0 1000 0 128" >"$T"
sandbox_tool -b zvol -d /data/g g 2>"$err"
expect_eq "0 heads: status" "$?" 1
expect_eq "0 heads: texts" "$(tail -3 "$err")" "Cannot get disk geometry.
Cannot create a VTOC on vdisk g-disk0
Cannot create vdisks."
expect_eq "0 heads: no label" "$(sandbox_records fmthard | wc -l)" 0

# 8. A disk back-end: slice 2 of a disk, its driver asked by the major
# number of the device given and the slice by its raw device.
reset
mknod "$SANDBOX_ROOT/dev/dsk/c2t0d0s2" b 240 2
: >"$SANDBOX_ROOT/dev/rdsk/c2t0d0s2"
printf '%s\n' "driver 240 sd" "dkinfo /dev/rdsk/c2t0d0s2 2" >>"$T"
sandbox_run /usr/bin/p2v_disk_probe -b disk -B /dev/dsk/c2t0d0s2::boot -d /data/g g >"$SANDBOX_ROOT/tmp/out" 2>"$err"
expect_eq "disk back-end: status" "$?" 0
expect_eq "disk back-end: questions" "$(cat "$L")" "modctl MODGETNAME 240
ioctl DKIOCINFO /dev/rdsk/c2t0d0s2
ioctl DKIOCGGEOM $DEV0"
expect_eq "disk back-end: exported as it is, attached under its name" \
  "$(commands | grep -E '^(zfs|tgr (add-vdsdev|add-vdisk|set-variable))')" \
"tgr add-vdsdev /dev/dsk/c2t0d0s2 g-vol0@primary-vds0
tgr add-vdisk g-disk0 g-vol0@primary-vds0 primary
tgr add-vdisk boot g-vol0@primary-vds0 g
tgr set-variable boot-device=boot:a g"
sed -i 's/^dkinfo .*/dkinfo \/dev\/rdsk\/c2t0d0s2 0/' "$T"
cp "$SANDBOX_ROOT/tmp/state.clean" "$S"
: >"$J"
sandbox_run /usr/bin/p2v_disk_probe -b disk -B /dev/dsk/c2t0d0s2 -d /data/g g 2>"$err"
expect_eq "disk back-end, slice 0: refused" "$?:$(cat "$err")" \
  "1:Backend /dev/dsk/c2t0d0s2 is not a valid 'disk' backend."
expect_eq "disk back-end, slice 0: nothing created" "$(commands | grep -c '^tgr add-')" 0

# 9. A file back-end: mkfile, and whether the file lies on UFS.
reset
printf '/dev/dsk/c9t0d0s0\t/\tzfs\t-\t0\n/dev/dsk/c9t0d0s7\t/export\tufs\trw\t0\n' >"$SANDBOX_ROOT/etc/mnttab"
sandbox_run /usr/bin/p2v_disk_probe -b file -s -B /export/g/d0.img -d /data/g g >"$SANDBOX_ROOT/tmp/out" 2>"$err"
expect_eq "file back-end: status" "$?" 0
expect_eq "file back-end: commands" "$(commands | sed -n 4,5p)" \
"mkfile -n 4596M /export/g/d0.img
tgr add-vdsdev /export/g/d0.img g-vol0@primary-vds0"
expect_eq "file back-end: on UFS" "$(cat "$SANDBOX_ROOT/tmp/out")" "disk0 /dev/dsk/c0d0 on_ufs=1"
expect_eq "file back-end: file system asked of the file" "$(head -1 "$L")" "statvfs /export/g/d0.img"
reset
printf '/dev/dsk/c9t0d0s0\t/\tzfs\t-\t0\n/dev/dsk/c9t0d0s7\t/export/g/d\tufs\trw\t0\n' >"$SANDBOX_ROOT/etc/mnttab"
sandbox_run /usr/bin/p2v_disk_probe -b file -B /export/g/d0.img -d /data/g g >"$SANDBOX_ROOT/tmp/out" 2>"$err"
expect_eq "file back-end elsewhere: not on UFS" "$(cat "$SANDBOX_ROOT/tmp/out")" "disk0 /dev/dsk/c0d0 on_ufs=0"

# 10. No back-end type, or type disk without -B.
reset
sandbox_tool -d /data/g g 2>"$err"
expect_eq "no type" "$?:$(cat "$err")" "1:Backend type not specified."
sandbox_tool -b disk -d /data/g g 2>"$err"
expect_eq "disk without -B" "$?:$(cat "$err")" "1:Backend type 'disk' requires -B option."
expect_eq "no type: nothing created" "$(commands | grep -c '^tgr add-')" 0

# 11. An existing root on the control domain's disks c0d1 (slices 3 and 0)
# and c0d2 (slice 0), found through their device links: two guest disks
# in mount order, the vdisks keeping their names, root slice 3 booting.
reset
printf '%s\n' "vdsdev primary-vds0 v0 /iso" "vdsdev primary-vds0 v1 /b1" "vdsdev primary-vds0 v10 /b10" \
  "domain g inactive" >>"$S"
for d in iso:v0 root:v1 data:v10; do
  sandbox_run /opt/KVRNtgr/bin/tgr add-vdisk "${d%%:*}" "${d#*:}@primary-vds0" primary >/dev/null 2>&1
done
: >"$J"
sandbox_run /usr/bin/p2v_vdisks_probe g /=/dev/dsk/c0d1s3 /usr=/dev/dsk/c0d1s0 /var=/dev/dsk/c0d2s0 \
  >"$SANDBOX_ROOT/tmp/out" 2>"$err"
expect_eq "existing root: status" "$?" 0
expect_eq "existing root: disks and guest devices" "$(cat "$SANDBOX_ROOT/tmp/out")" \
"disk /dev/dsk/c0d1 /dev/dsk/c0d0 root
disk /dev/dsk/c0d2 /dev/dsk/c0d1 data
fs / /dev/dsk/c0d0s3
fs /usr /dev/dsk/c0d0s0
fs /var /dev/dsk/c0d1s0"
expect_eq "existing root: vdisks keep their names" "$(commands)" \
"tgr list-bindings -p primary
tgr list-bindings -p primary
tgr rm-vdisk root primary
tgr add-vdisk root v1@primary-vds0 g
tgr rm-vdisk data primary
tgr add-vdisk data v10@primary-vds0 g
tgr set-variable boot-device=root:d g"

# 7. fmthard fails: so does the run.
reset
echo 1 >"$SANDBOX_ROOT/sim/answers/fmthard"
sandbox_tool -b zvol -d /data/g g 2>"$err"
expect_eq "fmthard fails: texts" "$(tail -2 "$err")" "Cannot create a VTOC on vdisk g-disk0
Cannot create vdisks."
rm -f "$SANDBOX_ROOT/sim/answers/fmthard"


finish

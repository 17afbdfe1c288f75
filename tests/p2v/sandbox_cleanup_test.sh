#!/bin/bash
# Cleanup mode: the manager and zfs commands in order, the leftover
# control-domain disks unmounted deepest first (real nested mounts, so a
# parent unmounted first would fail), ISO images kept, volumes of the same
# name on another server left alone, the fatal errors and the failures
# that only warn.
set -u
. "$(dirname "$0")/sandbox_lib.sh"
sandbox_init "$TARN_BINARY_DIR" /tmp/tarn-p2v-sandbox || { echo "sandbox setup failed"; exit 1; }
R=$SANDBOX_ROOT
J=$R/sim/journal
S=$R/sim/tgr/state
T=$R/sim/platform/table
err=$R/tmp/err
G=/var/run/tgrp2v/g1

# The argument vectors of the tgr and zfs runs, one a line, in order.
commands() {
  awk '/^=== / {if (line != "") print line; line = ""; keep = ($2 == "tgr" || $2 == "zfs")}
       keep && /^arg / {sub(/^arg [0-9]+ /, ""); line = (line == "" ? $0 : line " " $0)}
       END {if (line != "") print line}' "$J"
}

# Mount points inside the root that are mounted now, sorted.
mounted() {
  awk -v r="$R" 'index($5, r "/") == 1 {print substr($5, length(r) + 1)}' /proc/self/mountinfo |
    grep -vE '^/(dev/null|proc)$' | sort
}

# The volumes and virtual disks of the manager's model.
model() {
  grep -E '^(domain|vdsdev|vdisk) ' "$S" | sort
}

# Unmounts everything a case left inside the root, deepest first.
unmount_all() {
  local m
  for m in $(mounted | sort -r); do
    umount "$R$m" || return 1
  done
}

# reset: no mounts, a manager model with "primary" serving itself from
# primary-vds0 and other-vds, an empty journal, the driver table.
reset() {
  unmount_all || exit 1
  printf '%s\n' "domain primary active" "vds primary-vds0 primary" "vds other-vds primary" >"$S"
  : >"$J"
  printf '%s\n' "driver 250 zfs" "driver 240 sd" >"$T"
  : >"$R/etc/mnttab"
  rm -rf "$R/dev/dsk" "$R/dev/rdsk" "$R/dev/zvol" "$R/devices" "$R/export" "$R/var/run/tgrp2v" "$R/mnt"
  rm -f "$R/sim/answers/"*
  mkdir -p "$R/dev/dsk" "$R/dev/rdsk"
}

# vol SERVER VOLUME DEVICE
vol() { echo "vdsdev $1 $2 $3" >>"$S"; }
# zvol NAME MINOR: a block device of the zfs driver at /dev/zvol/dsk/NAME.
zvol() {
  mkdir -p "$(dirname "$R/dev/zvol/dsk/$1")" && mknod "$R/dev/zvol/dsk/$1" b 250 "$2"
}
# file PATH: a regular file with some content.
file() { mkdir -p "$(dirname "$R$1")" && echo "data of $1" >"$R$1"; }
# pdisk NAME VOLUME: a virtual disk of "primary", through the manager
# stand-in so that its device links exist (the n-th one is c0d<n>).
pdisk() { sandbox_run /opt/KVRNtgr/bin/tgr add-vdisk "$1" "$2" primary >/dev/null; }
# mnt SPECIAL DIR: a real mount at DIR and its mount-table line.
mnt() {
  mkdir -p "$R$2" && mount -t tmpfs tmpfs "$R$2" || exit 1
  printf '%s\t%s\tufs\trw\t0\n' "$1" "$2" >>"$R/etc/mnttab"
}

# The leftovers of a failed run for g1: its control-domain disks 1 and 2
# mounted under the guest root (disk 1 twice, nested around disk 2), a
# disk of another server's volume of the same name as one of ours, and
# the disk of a domain named "g1-disk". With a state, the domain g1
# exists in it with a ZFS disk and an ISO image.
leftovers() {
  local state=$1
  vol primary-vds0 boot-vol /dev/dsk/c2t0d0s2
  vol primary-vds0 g1-vol1 /dev/zvol/dsk/tank/tarns/g1/disk1
  vol primary-vds0 g1-vol2 /export/g1/disk2.img
  vol primary-vds0 g1-vol3 /dev/zvol/dsk/tank/keep/vol3
  vol other-vds g1-vol3 /dev/zvol/dsk/tank/tarns/g1/disk3
  vol primary-vds0 g1-disk-vol0 /dev/zvol/dsk/tank/tarns/g1-disk/disk0
  mkdir -p "$R/dev/dsk" && mknod "$R/dev/dsk/c2t0d0s2" b 240 2
  zvol tank/tarns/g1/disk1 1
  zvol tank/keep/vol3 3
  zvol tank/tarns/g1/disk3 4
  zvol tank/tarns/g1-disk/disk0 5
  file /export/g1/disk2.img
  if [ -n "$state" ]; then
    vol primary-vds0 g1-vol0 /dev/zvol/dsk/tank/tarns/g1/disk0
    vol primary-vds0 iso /export/iso/s10.iso
    zvol tank/tarns/g1/disk0 0
    file /export/iso/s10.iso
    printf '%s\n' "domain g1 $state" "vdisk g1 disk0 g1-vol0 primary-vds0 0" \
      "vdisk g1 iso iso primary-vds0 1" >>"$S"
  fi
  pdisk boot boot-vol@primary-vds0            # c0d0
  pdisk g1-disk1 g1-vol1@primary-vds0         # c0d1
  pdisk g1-disk2 g1-vol2@primary-vds0         # c0d2
  pdisk g1-disk3 g1-vol3@other-vds            # c0d3
  pdisk g1-disk-disk0 g1-disk-vol0@primary-vds0  # c0d4
  printf '%s\t%s\tzfs\trw\t0\n' "rpool/ROOT" / >>"$R/etc/mnttab"
  mnt /dev/dsk/c0d1s0 $G
  mnt /dev/dsk/c0d2s0 $G/usr
  mnt /dev/dsk/c0d1s3 $G/usr/local
  mnt /dev/dsk/c0d3s0 /mnt/keep
  mnt /dev/dsk/c0d4s0 /var/run/tgrp2v/g1-disk
  : >"$J"
}

LEFTOVER_COMMANDS="tgr list-bindings -p primary
tgr rm-vdisk g1-disk1 primary
tgr rm-vdsdev g1-vol1@primary-vds0
zfs destroy tank/tarns/g1/disk1
tgr rm-vdisk g1-disk2 primary
tgr rm-vdsdev g1-vol2@primary-vds0"
LEFTOVER_TEXTS="Unmounting $G/usr/local ...
Unmounting $G/usr ...
Unmounting $G ...
Removing vdisk g1-disk1 ...
Removing volume g1-vol1@primary-vds0 ...
Removing ZFS volume tank/tarns/g1/disk1 ...
Removing vdisk g1-disk2 ...
Removing volume g1-vol2@primary-vds0 ...
Removing backend file /export/g1/disk2.img ..."
LEFTOVER_MODEL="domain primary active
vdisk primary boot boot-vol primary-vds0 0
vdisk primary g1-disk-disk0 g1-disk-vol0 primary-vds0 4
vdisk primary g1-disk3 g1-vol3 other-vds 3
vdsdev other-vds g1-vol3 /dev/zvol/dsk/tank/tarns/g1/disk3
vdsdev primary-vds0 boot-vol /dev/dsk/c2t0d0s2
vdsdev primary-vds0 g1-disk-vol0 /dev/zvol/dsk/tank/tarns/g1-disk/disk0
vdsdev primary-vds0 g1-vol3 /dev/zvol/dsk/tank/keep/vol3"
LEFTOVER_MOUNTS="/mnt/keep
/var/run/tgrp2v/g1-disk"

# 1. The domain active with a ZFS disk and an ISO image, and the leftovers.
reset
leftovers active
sandbox_tool -v -v -C g1 2>"$err"
expect_eq "active: status" "$?" 0
expect_eq "active: commands in order" "$(commands)" "tgr list-bindings -p g1
tgr stop-domain g1
tgr unbind-domain g1
tgr list-bindings -p primary
tgr rm-vdisk disk0 g1
tgr rm-vdsdev g1-vol0@primary-vds0
zfs destroy tank/tarns/g1/disk0
tgr rm-vdisk iso g1
tgr rm-vdsdev iso@primary-vds0
tgr rm-domain g1
$LEFTOVER_COMMANDS"
expect_eq "active: reports, mounts off deepest first before their disks go" "$(cat "$err")" \
"Cleaning up domain g1 ...
Stopping domain g1 ...
Removing vdisk disk0 ...
Removing volume g1-vol0@primary-vds0 ...
Removing ZFS volume tank/tarns/g1/disk0 ...
Removing vdisk iso ...
Removing volume iso@primary-vds0 ...
Removing domain g1 ...
$LEFTOVER_TEXTS"
expect_eq "active: the ISO image is kept, the disk file is gone" \
  "$(ls "$R/export/iso" "$R/export/g1")" "$R/export/g1:

$R/export/iso:
s10.iso"
expect_eq "active: what the manager still has" "$(model)" "$LEFTOVER_MODEL"
expect_eq "active: mounts of other disks stay" "$(mounted)" "$LEFTOVER_MOUNTS"
expect_eq "active: zfs runs quiet" "$(sandbox_records zfs | grep -E '^fd [12] ' | sort -u)" \
"fd 1 chr 1:3
fd 2 chr 1:3"

# 2. Without the domain: only the leftovers go; the exit status is 0.
reset
leftovers ""
sandbox_tool -v -v -C g1 2>"$err"
expect_eq "no domain: status" "$?" 0
expect_eq "no domain: commands" "$(commands)" "tgr list-bindings -p g1
$LEFTOVER_COMMANDS"
expect_eq "no domain: reports" "$(cat "$err")" "Cleaning up domain g1 ...
Domain g1 not found
$LEFTOVER_TEXTS"
expect_eq "no domain: what the manager still has" "$(model)" "$LEFTOVER_MODEL"
expect_eq "no domain: mounts of other disks stay" "$(mounted)" "$LEFTOVER_MOUNTS"

# 3. A bound domain is only unbound, an inactive one neither stopped nor
# unbound; a disk of the domain on another server's volume of the same
# name as ours is left alone (the manager drops it with the domain).
for st in bound inactive; do
  reset
  printf '%s\n' "domain g1 $st" "vdisk g1 data g1-vol3 other-vds 0" >>"$S"
  vol primary-vds0 g1-vol3 /dev/zvol/dsk/tank/keep/vol3
  vol other-vds g1-vol3 /dev/zvol/dsk/tank/tarns/g1/disk3
  zvol tank/keep/vol3 3
  sandbox_tool -C g1 2>"$err"
  expect_eq "$st: status and texts" "$?:$(cat "$err")" "0:Cleaning up domain g1 ..."
  mid=""
  [ "$st" = bound ] && mid="tgr unbind-domain g1
"
  expect_eq "$st: commands" "$(commands)" "tgr list-bindings -p g1
${mid}tgr list-bindings -p primary
tgr rm-domain g1
tgr list-bindings -p primary"
  expect_eq "$st: both volumes stay" "$(grep -c '^vdsdev .* g1-vol3 ' "$S")" 2
done

# 4. Failures that only warn: the cleanup goes on and ends with status 0.
reset
vol primary-vds0 g1-vol0 /dev/zvol/rdsk/tank/tarns/g1/disk0
vol primary-vds0 g1-vol1 /export/g1/gone.img
vol primary-vds0 g1-vol2 /dev/dsk/c2t0d0s2
vol primary-vds0 g1-vol3 /dev/zvol/dsk/tank/tarns/g1/disk3
mkdir -p "$R/dev/zvol/rdsk/tank/tarns/g1" "$R/dev/dsk"
mknod "$R/dev/zvol/rdsk/tank/tarns/g1/disk0" c 250 0
mknod "$R/dev/dsk/c2t0d0s2" b 240 2
zvol tank/tarns/g1/disk3 3
for i in 0 1 2 3; do pdisk g1-disk$i g1-vol$i@primary-vds0; done
mkdir -p "$R$G"
printf '%s\t%s\tufs\trw\t0\n' /dev/dsk/c0d0s0 $G >>"$R/etc/mnttab"
echo 1 >"$R/sim/answers/zfs"
: >"$J"
sandbox_tool -C g1 2>"$err"
expect_eq "warnings: status" "$?" 0
expect_eq "warnings: texts" "$(cat "$err")" "Cleaning up domain g1 ...
Domain g1 not found
Cannot unmount $G: Invalid argument
Cannot determine the ZFS volume of /dev/zvol/rdsk/tank/tarns/g1/disk0.
Cannot remove g1-vol0@primary-vds0 (/dev/zvol/rdsk/tank/tarns/g1/disk0)
Cannot stat /export/g1/gone.img: No such file or directory
Cannot remove g1-vol1@primary-vds0 (/export/g1/gone.img)
Cannot remove g1-vol3@primary-vds0 (/dev/zvol/dsk/tank/tarns/g1/disk3)"
expect_eq "warnings: a zvol path outside the zvol directory is not cut into a name" \
  "$(commands | grep '^zfs')" "zfs destroy tank/tarns/g1/disk3"
expect_eq "warnings: every disk and volume removed, the disk device kept" \
  "$(model | grep -c g1-):$(ls "$R/dev/dsk/c2t0d0s2")" "0:$R/dev/dsk/c2t0d0s2"

reset
vol primary-vds0 g1-vol0 /dev/zvol/dsk/tank/tarns/g1/disk0
zvol tank/tarns/g1/disk0 0
pdisk g1-disk0 g1-vol0@primary-vds0
echo "fail rm-vdisk 1" >>"$S"
: >"$J"
sandbox_tool -C g1 2>"$err"
expect_eq "rm-vdisk fails: status" "$?" 0
expect_eq "rm-vdisk fails: texts" "$(sed -n '3,$p' "$err")" "tgr rm-vdisk: failed
Cannot remove vdisk g1-disk0
Volume g1-vol0@primary-vds0 is in use
Cannot remove volume g1-vol0@primary-vds0
Cannot remove g1-vol0@primary-vds0 (/dev/zvol/dsk/tank/tarns/g1/disk0)"
expect_eq "rm-vdisk fails: the back-end of a volume still there stays" "$(commands | grep -c '^zfs')" 0

# 5. The fatal errors, each with status 1.
reset
printf '%s\n' "domain g1 inactive" "fail rm-domain 1" >>"$S"
sandbox_tool -C g1 2>"$err"
expect_eq "rm-domain fails" "$?:$(tail -1 "$err")" "1:Cannot delete domain."
expect_eq "rm-domain fails: nothing after it" "$(commands | tail -1)" "tgr rm-domain g1"

reset
rm "$R/etc/mnttab"
sandbox_tool -C g1 2>"$err"
expect_eq "no mount table" "$?:$(sed -n '3,$p' "$err")" "1:Cannot open /etc/mnttab.
Cannot determine mounted file systems."

reset
echo "fail list-bindings 1" >>"$S"
sandbox_tool -C g1 2>"$err"
expect_eq "no bindings of primary" "$?:$(tail -1 "$err")" "1:Cannot get bindings for primary domain."

reset
vol primary-vds0 g1-vol0 /dev/zvol/dsk/tank/tarns/g1/disk0
mkdir -p "$R/dev/zvol/dsk/tank/tarns/g1"
mknod "$R/dev/zvol/dsk/tank/tarns/g1/disk0" b 251 0
pdisk g1-disk0 g1-vol0@primary-vds0
: >"$J"
sandbox_tool -C g1 2>"$err"
expect_eq "no driver name" "$?:$(tail -1 "$err")" \
  "1:Cannot get driver name for /dev/zvol/dsk/tank/tarns/g1/disk0"
expect_eq "no driver name: nothing destroyed" "$(commands | grep -c '^zfs')" 0

# 6. The control domain is never cleaned up: nothing runs.
reset
vol primary-vds0 boot-vol /dev/zvol/dsk/rpool/boot
zvol rpool/boot 9
pdisk boot boot-vol@primary-vds0
: >"$J"
sandbox_tool -C primary 2>"$err"
expect_eq "primary: refused" "$?:$(cat "$err")" "1:Cannot clean up the control domain primary."
expect_eq "primary: no command ran" "$(commands | wc -l)" 0

unmount_all
finish

#!/bin/bash
# A whole preparation in the sandbox: a collected machine with one disk,
# three slices and a compressed flash archive, through file systems,
# extraction and the image edits to the domain with its boot device; an
# existing root edited in place; and crafted manifests and images that
# must be refused or stay confined to the guest root.
set -u
. "$(dirname "$0")/sandbox_lib.sh"
sandbox_init "$TARN_BINARY_DIR" /tmp/tarn-p2v-sandbox || { echo "sandbox setup failed"; exit 1; }
sandbox_copy_prog "$TARN_BINARY_DIR/sim/p2v/p2v_sim_mount" /usr/sbin/mount || exit 1
R=$SANDBOX_ROOT
J=$R/sim/journal
S=$R/sim/tgr/state
FIX=$TARN_SOURCE_DIR/tests/data/p2v/filesys/flash
err=$R/tmp/err
mkdir -p "$R/opt/KVRNtgrp2v/lib"
cp "$TARN_SOURCE_DIR/src/p2v/tgrp2v_finish" "$R/opt/KVRNtgrp2v/lib/tgrp2v_finish"
cp "$S" "$R/tmp/state.clean"
printf '%s\n' "free-vcpu 0" "free-vcpu 1" "free-mem 0x10000000 4294967296" >>"$R/tmp/state.clean"
DEV0=/devices/virtual-devices@100/channel-devices@200/disk@0:c,raw

# Files outside every guest root that no run may change.
mkdir -p "$R/sim/outside"
echo "control domain" >"$R/sim/outside/victim"
snapshot() {
  # The test itself writes the mount table.
  (cd "$R" && find etc sim/outside opt ! -path etc/mnttab -print0 | sort -z |
     xargs -0 ls -ld --time-style=+%s 2>/dev/null
   find etc sim/outside -type f ! -path etc/mnttab -print0 | sort -z | xargs -0 -r md5sum)
}

# The guest image of the collected machine, with the empty directories
# git does not keep.
image() {
  rm -rf "$1" && mkdir -p "$1" && cp -a "$FIX/image/." "$1/" &&
    mkdir -p "$1/etc/rc2.d" "$1/dev/rdsk"
}

# flar DATADIR IMAGE [archiver]: a compressed flash archive of IMAGE.
flar() {
  local f=$1/sparky.flar
  { printf 'FlAsH-aRcHiVe-2.0\nsection_begin=identification\n'
    printf 'files_compressed_method=compress\n'
    [ -n "${3:-}" ] && printf 'files_archived_method=%s\n' "$3"
    printf 'section_end=identification\nsection_begin=archive\n'
  } >"$f"
  (cd "$2" && find . -depth -print | cpio -oc 2>/dev/null | gzip -c) >>"$f"
}

# A failed run leaves its mounts (the cleanup mode removes them): take
# them off, deepest first.
unmount_guest() {
  local m
  for m in $(awk '$5 ~ "^'"$R"'/var/run/tgrp2v" {print $5}' /proc/self/mountinfo | sort -r); do
    umount "$m" || return 1
  done
}

reset() {
  unmount_guest
  cp "$R/tmp/state.clean" "$S"
  : >"$J"
  echo "geom $DEV0 1000 16 128" >"$R/sim/platform/table"
  rm -rf "$R/sim/fs" "$R/dev/dsk" "$R/dev/rdsk" "$R/var/run/tgrp2v" "$R/data"
  mkdir -p "$R/dev/dsk" "$R/dev/rdsk" "$R/data/g"
  cp "$FIX/manifest" "$R/data/g/manifest"
  image "$R/tmp/image"
  flar "$R/data/g" "$R/tmp/image"
}

# The argument vectors of the tgr and command stand-ins, one a line.
commands() {
  awk '/^=== / {if (line != "") print line; line = ""; keep = ($2 != "sed")}
       keep && /^arg / {sub(/^arg [0-9]+ /, ""); line = (line == "" ? $0 : line " " $0)}
       END {if (line != "") print line}' "$J"
}

before=$(snapshot)

# 1. The normal run.
reset
sandbox_tool -b zvol -d /data/g g 2>"$err"
expect_eq "normal: status" "$?" 0
# cpio's own block count is its business.
expect_eq "normal: messages" "$(grep -vE '^[0-9]+ blocks$' "$err")" "NOTICE: the size of the / file system will be increased to 10240 MB
Creating vdisks ...
Resizing partitions ...
Creating file systems ...
Populating file systems ...
Modifying guest OS image ...
Modifying QORM configuration ...
Unmounting file systems ...
Creating domain ...
Attaching vdisks to domain g ..."
expect_eq "normal: commands of the file systems" "$(commands | grep -E '^(newfs|mount|ufsrestore)')" \
"newfs /dev/rdsk/c0d0s0
newfs /dev/rdsk/c0d0s7
mount /dev/dsk/c0d0s0 /var/run/tgrp2v/g
mount /dev/dsk/c0d0s7 /var/run/tgrp2v/g/export"
expect_eq "normal: every manager and zfs command, in order" "$(commands | grep -E '^(tgr|zfs) ')" \
"tgr list-domain g
tgr list-devices -p vcpu
tgr list-devices -p memory
zfs create -pV 12276M tank/tarns/g/disk0
tgr add-vdsdev /dev/zvol/dsk/tank/tarns/g/disk0 g-vol0@primary-vds0
tgr add-vdisk g-disk0 g-vol0@primary-vds0 primary
tgr list-bindings -p primary
tgr add-domain g
tgr set-vcpu 2 g
tgr set-mem 2048M g
tgr add-vnet vnet0 primary-vsw0 g
tgr list-bindings -p primary
tgr rm-vdisk g-disk0 primary
tgr add-vdisk disk0 g-vol0@primary-vds0 g
tgr set-variable boot-device=disk0:a g"
expect_eq "normal: the disk labelled before its file systems are made" \
  "$(commands | grep -E '^(fmthard|newfs)' | head -2)" "fmthard -s - /dev/rdsk/c0d0s2
newfs /dev/rdsk/c0d0s0"
G=$R/sim/fs/c0d0s0
expect_eq "normal: vfstab rewritten" "$(cat "$G/etc/vfstab")" \
"fd	-	/dev/fd	fd	-	no	-
/proc	-	/proc	proc	-	no	-
/dev/dsk/c0d0s1	-	-	swap	-	no	-
/dev/dsk/c0d0s0	/dev/rdsk/c0d0s0	/	ufs	1	no	-
/dev/dsk/c0d0s7	/dev/rdsk/c0d0s7	/export	ufs	2	yes	-
## tgrp2v ## /dev/dsk/c1t1d0s0	/dev/rdsk/c1t1d0s0	/data	ufs	2	yes	-
swap	-	/tmp	tmpfs	-	yes	-"
expect_eq "normal: volume manager entries gone" "$(cat "$G/etc/system")$(cat "$G/kernel/drv/md.conf")" \
'set maxusers=64name="md" parent="pseudo";'
expect_eq "normal: interface file renamed" "$(cd "$G/etc" && ls -d hostname.*)" "hostname.vnet0"
expect_eq "normal: disk links" "$(readlink "$G/dev/dsk/c0d0s0") $(readlink "$G/dev/rdsk/c0d0s7") $(ls "$G/dev/dsk" | wc -l)" \
"../../devices/virtual-devices@100/channel-devices@200/disk@0:a ../../devices/virtual-devices@100/channel-devices@200/disk@0:h,raw 8"
expect_eq "normal: device tree pruned to packages" "$(cd "$G" && find dev devices | sort | tr '\n' ' ')" \
"dev dev/dsk dev/dsk/c0d0s0 dev/dsk/c0d0s1 dev/dsk/c0d0s2 dev/dsk/c0d0s3 dev/dsk/c0d0s4 dev/dsk/c0d0s5 dev/dsk/c0d0s6 dev/dsk/c0d0s7 dev/null dev/rdsk dev/rdsk/c0d0s0 dev/rdsk/c0d0s1 dev/rdsk/c0d0s2 dev/rdsk/c0d0s3 dev/rdsk/c0d0s4 dev/rdsk/c0d0s5 dev/rdsk/c0d0s6 dev/rdsk/c0d0s7 devices devices/pseudo devices/pseudo/mm@0:null "
expect_eq "normal: fault manager state" "$(cd "$G/var/fm/fmd" && find . | sort | tr '\n' ' ')" ". ./ckpt ./ckpt/ckpt ./xprt "
expect_eq "normal: platform profile" "$(readlink "$G/var/svc/profile/platform.xml") $(grep -c 'enabled="false"' "$G/var/svc/profile/site.xml")" \
  "platform_vx9p.xml 3"
expect_eq "normal: path_to_inst reset" "$(cat "$G/etc/path_to_inst")" "#path_to_inst_bootstrap_1"
expect_eq "normal: first-boot script" "$(cmp "$G/etc/rc2.d/S01tgrp2v_finish" "$R/opt/KVRNtgrp2v/lib/tgrp2v_finish" && stat -c %a "$G/etc/rc2.d/S01tgrp2v_finish")" 755
expect_eq "normal: /export filled on its own file system" "$(cat "$R/sim/fs/c0d0s7/home/notes")" "user data"
expect_eq "normal: no copies or temporary files left" \
  "$(cd "$R" && find sim/fs var/run tmp \( -name '*.p2v' -o -name 'tgrp2v_*' \) -print)" ""
expect_eq "normal: guest root unmounted and removed" \
  "$(grep -c tgrp2v /proc/self/mountinfo; ls "$R/var/run/tgrp2v")" "0"

# 1b. The dump method: one restore per file system, run inside its mount
# point with the dump named by the file system's position, and the hand
# restore that waits for <ENTER>. The stand-in file systems already hold
# the image, as a restore would leave it.
for method in ufsdump none; do
  reset
  sed -i "s/^archive_method flash$/archive_method $method/" "$R/data/g/manifest"
  mkdir -p "$R/sim/fs/c0d0s0" "$R/sim/fs/c0d0s7"
  cp -a "$R/tmp/image/." "$R/sim/fs/c0d0s0/"
  mv "$R/sim/fs/c0d0s0/export/home" "$R/sim/fs/c0d0s7/"
  : >"$R/sim/fs/c0d0s0/restoresymtable"
  : >"$R/sim/fs/c0d0s7/restoresymtable"
  # A file, not a pipe: the command stand-ins keep what a pipe brings.
  echo >"$R/tmp/enter"
  sandbox_tool -b zvol -d /data/g g <"$R/tmp/enter" >"$R/tmp/out" 2>"$err"
  expect_eq "$method: status" "$?:$(tail -1 "$err")" "0:Attaching vdisks to domain g ..."
  expect_eq "$method: vfstab rewritten" "$(grep -c c0d0s "$R/sim/fs/c0d0s0/etc/vfstab")" 3
done
expect_eq "none: the prompt" "$(cat "$R/tmp/out")" "Guest file systems have been mounted at /var/run/tgrp2v/g.
Please start your restore and press <ENTER> when finished."
reset
sed -i "s/^archive_method flash$/archive_method ufsdump/" "$R/data/g/manifest"
mkdir -p "$R/sim/fs/c0d0s0" "$R/sim/fs/c0d0s7"
cp -a "$R/tmp/image/." "$R/sim/fs/c0d0s0/"
: >"$R/sim/fs/c0d0s0/restoresymtable"
: >"$R/sim/fs/c0d0s7/restoresymtable"
sandbox_tool -b zvol -d /data/g g 2>/dev/null
expect_eq "ufsdump: restores and where they ran" \
  "$(sandbox_records ufsrestore | grep -E '^(arg|cwd|fd [12]) ')" "arg 0 ufsrestore
arg 1 rf
arg 2 /data/g/ufsdump.0
cwd /var/run/tgrp2v/g
fd 1 chr 1:3
fd 2 chr 1:3
arg 0 ufsrestore
arg 1 rf
arg 2 /data/g/ufsdump.1
cwd /var/run/tgrp2v/g/export
fd 1 chr 1:3
fd 2 chr 1:3"
expect_eq "ufsdump: restore tables removed" "$(find "$R/sim/fs" -name restoresymtable)" ""
echo 1 >"$R/sim/answers/ufsrestore"
reset
sed -i "s/^archive_method flash$/archive_method ufsdump/" "$R/data/g/manifest"
sandbox_tool -b zvol -d /data/g g 2>"$err"
expect_eq "ufsdump fails: texts" "$?:$(tail -2 "$err")" "1:Restore of archive /data/g/ufsdump.0 failed.
Cannot populate file systems."
rm -f "$R/sim/answers/ufsrestore"

# 1c. A file back-end on a UFS file system: flash archives are extracted
# on mounts without logging, dumps are refused before any restore.
for method in flash ufsdump; do
  reset
  sed -i "s/^archive_method flash$/archive_method $method/" "$R/data/g/manifest"
  rm -rf "$R/export" && mkdir -p "$R/export/g"
  printf '/dev/dsk/c9t0d0s7\t/export\tufs\trw\t0\n' >"$R/etc/mnttab"
  sandbox_tool -b file -B /export/g/d0.img -d /data/g g 2>"$err"
  st=$?
  if [ $method = flash ]; then
    expect_eq "file on UFS, flash: status" "$st" 0
    expect_eq "file on UFS, flash: mounted without logging" "$(commands | grep '^mount')" \
"mount -o nologging /dev/dsk/c0d0s0 /var/run/tgrp2v/g
mount -o nologging /dev/dsk/c0d0s7 /var/run/tgrp2v/g/export"
  else
    expect_eq "file on UFS, ufsdump: refused" "$st:$(tail -2 "$err")" \
"1:The 'ufsdump' archive method is not supported on UFS file-based vdisks.
Cannot populate file systems."
    expect_eq "file on UFS, ufsdump: nothing restored" "$(commands | grep -c '^ufsrestore')" 0
  fi
  : >"$R/etc/mnttab"
  rm -rf "$R/export"
done

# 2. Existing root: two file systems of the control domain's vdisk
# "root" mounted under /mnt/g, a look-alike mount beside it.
reset
echo "vdsdev primary-vds0 v1 /b1" >>"$S"
sandbox_run /opt/KVRNtgr/bin/tgr add-vdisk root v1@primary-vds0 primary >/dev/null 2>&1
CTL=$(basename "$(ls "$R/dev/dsk" | grep 's0$' | head -1)" s0)
mkdir -p "$R/mnt/g" "$R/mnt/g2" "$R/sim/fs/er" "$R/sim/fs/ev"
image "$R/tmp/er"
cp -a "$R/tmp/er/." "$R/sim/fs/er/"
mv "$R/sim/fs/er/var/"* "$R/sim/fs/ev/"
mount --bind "$R/sim/fs/er" "$R/mnt/g"
mount --bind "$R/sim/fs/ev" "$R/mnt/g/var"
printf '/dev/dsk/%ss0\t/mnt/g\tufs\trw\t0\n/dev/dsk/%ss3\t/mnt/g/var\tufs\trw\t0\n/dev/dsk/%ss5\t/mnt/g2\tufs\trw\t0\n/dev/dsk/c9t0d0s0\t/\tzfs\trw\t0\n' \
  "$CTL" "$CTL" "$CTL" >"$R/etc/mnttab"
: >"$J"
sandbox_tool -R /mnt/g -d /data/g g 2>"$err"
expect_eq "existing root: status" "$?" 0
expect_eq "existing root: vfstab lines appended" "$(cat "$R/sim/fs/er/etc/vfstab")" \
"fd	-	/dev/fd	fd	-	no	-
/proc	-	/proc	proc	-	no	-
## tgrp2v ## /dev/md/dsk/d1	-	-	swap	-	no	-
## tgrp2v ## /dev/md/dsk/d10	/dev/md/rdsk/d10	/	ufs	1	no	-
## tgrp2v ## /dev/dsk/c1t0d0s7	/dev/rdsk/c1t0d0s7	/export	ufs	2	yes	-
## tgrp2v ## /dev/dsk/c1t1d0s0	/dev/rdsk/c1t1d0s0	/data	ufs	2	yes	-
swap	-	/tmp	tmpfs	-	yes	-
/dev/dsk/c0d0s0	/dev/rdsk/c0d0s0	/	ufs	1	no	-
/dev/dsk/c0d0s3	/dev/rdsk/c0d0s3	/var	ufs	1	no	-"
expect_eq "existing root: the boot device" "$(commands | grep -E '^tgr (add-vdisk|set-variable)')" \
"tgr add-vdisk root v1@primary-vds0 g
tgr set-variable boot-device=root:a g"
expect_eq "existing root: nothing created or mounted by the tool" \
  "$(commands | grep -cE '^(newfs|mount|zfs|fmthard)')" 0
expect_eq "existing root: unmounted, the look-alike untouched" \
  "$(grep -c ' /mnt/g' /proc/self/mountinfo; ls "$R/mnt/g2" | wc -l)" "0
0"
: >"$R/etc/mnttab"

# 3. Roots that are not a guest's: refused before anything runs.
for root in "" / // relative; do
  reset
  sandbox_tool -R "$root" -d /data/g g 2>"$err"
  expect_eq "root '$root': refused" "$?:$(cat "$err")" "1:Invalid guest root '$root'."
  expect_eq "root '$root': nothing run" "$(commands | wc -l)" 0
done

# run_crafted NAME: a normal run that must fail; its messages are in $err.
run_crafted() {
  sandbox_tool -b zvol -d /data/g g 2>"$err"
  expect_eq "$1: status" "$?" 1
}

# 4. A metadevice name that would be a sed command.
reset
sed -i 's|^qorm /dev/md/dsk/d1 |qorm /dev/md/dsk/d1!w/sim/outside/pwned! |' "$R/data/g/manifest"
run_crafted "sed name"
expect_eq "sed name: refused" "$(tail -2 "$err")" \
"Invalid volume mapping '/dev/md/dsk/d1!w/sim/outside/pwned!' '/dev/dsk/c1t0d0s1' in manifest.
Cannot modify guest OS image."
expect_eq "sed name: vfstab not edited" "$(cat "$R/sim/fs/c0d0s0/etc/vfstab")" "$(cat "$FIX/image/etc/vfstab")"

# 5. Mount points and interface names that leave the guest root.
for mp in /../../../../sim/outside /export/../../x export; do
  reset
  sed -i "s|^ufs 1 /export |ufs 1 $mp |" "$R/data/g/manifest"
  run_crafted "mount point $mp"
  expect_eq "mount point $mp: refused" "$(tail -2 "$err")" "Invalid mount point '$mp'.
Cannot populate file systems."
  expect_eq "mount point $mp: nothing mounted" "$(commands | grep -c '^mount')" 0
done
reset
sed -i 's|^net 0 bge0 |net 0 ../../sim/outside/victim |' "$R/data/g/manifest"
run_crafted "interface name"
expect_eq "interface name: refused" "$(tail -2 "$err")" "Invalid interface name '../../sim/outside/victim' in manifest.
Cannot modify guest OS image."

# 6. An image with links out of itself where the edits write.
crafted_image() {
  reset
  (cd "$R/tmp/image" && eval "$1")
  flar "$R/data/g" "$R/tmp/image"
  run_crafted "$2"
}
crafted_image 'rm etc/path_to_inst && ln -s /sim/outside/victim etc/path_to_inst' "path_to_inst link"
expect_eq "path_to_inst link: refused" "$(tail -2 "$err")" \
"Cannot open /var/run/tgrp2v/g/etc/path_to_inst: Invalid argument
Cannot modify guest OS image."
crafted_image 'rm -rf dev/dsk && ln -s /sim/outside dev/dsk' "dev/dsk link"
expect_eq "dev/dsk link: refused" "$(tail -2 "$err")" \
"Cannot create directory /var/run/tgrp2v/g/dev/dsk: File exists
Cannot modify guest OS image."
crafted_image 'rm -rf etc/rc2.d && ln -s /sim/outside etc/rc2.d' "rc2.d link"
expect_eq "rc2.d link: refused" "$(tail -2 "$err")" \
"Cannot create /var/run/tgrp2v/g/etc/rc2.d/S01tgrp2v_finish: Not a directory
Cannot modify guest OS image."
crafted_image 'mv etc etc.real && ln -s /sim/outside etc' "etc link"
expect_eq "etc link: refused" "$(tail -2 "$err")" \
"File /etc/system does not exist in the guest OS image.
Cannot modify guest OS image."
crafted_image 'rm -rf var/fm/fmd && ln -s /sim/outside var/fm/fmd && mkdir -p var/svc/x && mv var/svc/profile/* var/svc/x/ && rmdir var/svc/profile && ln -s ../../sim/outside var/svc/profile' "profile link"
expect_eq "profile link: refused" "$(tail -2 "$err")" \
"Cannot read symlink /var/run/tgrp2v/g/var/svc/profile/platform.xml: Not a directory
Cannot modify guest OS image."
unmount_guest

expect_eq "nothing outside the guest roots changed" "$(snapshot)" "$before"
finish

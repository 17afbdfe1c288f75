#!/bin/bash
# The manager stand-in of the sandbox: its state model and the parseable
# listings the preparation tool reads, so later tests can rely on them.
set -u
. "$(dirname "$0")/sandbox_lib.sh"
sandbox_init "$TARN_BINARY_DIR" /tmp/tarn-p2v-sandbox || { echo "sandbox setup failed"; exit 1; }
TGR=/opt/KVRNtgr/bin/tgr

# step WANT_STATUS ARGS...: runs one command, checks its status.
step() {
  local want=$1
  shift
  sandbox_run "$TGR" "$@" >"$SANDBOX_ROOT/tmp/out" 2>"$SANDBOX_ROOT/tmp/err"
  expect_eq "tgr $*: status" "$?" "$want"
}

step 1 list-domain g
step 0 list-domain primary
step 0 add-vdsdev /dev/zvol/dsk/tank/tarns/g/disk0 g-vol0@primary-vds0
step 1 add-vdsdev /dev/zvol/dsk/tank/other g-vol0@primary-vds0
step 1 add-vdsdev /dev/x vol@no-such-vds
step 0 add-vdsdev /iso/sol.iso iso@primary-vds0
step 0 add-vdisk g-disk0 g-vol0@primary-vds0 primary
step 1 add-vdisk g-disk0 g-vol0@primary-vds0 primary
step 1 add-vdisk x missing@primary-vds0 primary
step 0 list-bindings -p primary
expect_eq "primary bindings" "$(cat "$SANDBOX_ROOT/tmp/out")" \
"VERSION 1.6
DOMAIN|name=primary|state=active|flags=normal|cons=|ncpu=0|mem=0|util=|uptime=
VDS|name=primary-vds0
|vol=g-vol0|opts=|dev=/dev/zvol/dsk/tank/tarns/g/disk0|mpgroup=
|vol=iso|opts=|dev=/iso/sol.iso|mpgroup=
VDISK|name=g-disk0|vol=g-vol0@primary-vds0|timeout=|dev=disk@0|server=primary-vds0|mpgroup=|id=0"
expect_eq "device link of the new control-domain disk" \
  "$(readlink "$SANDBOX_ROOT/dev/dsk/c0d0s2")" \
  "../../devices/virtual-devices@100/channel-devices@200/disk@0:c"
expect_eq "raw device link" "$(readlink "$SANDBOX_ROOT/dev/rdsk/c0d0s7")" \
  "../../devices/virtual-devices@100/channel-devices@200/disk@0:h,raw"

step 0 add-domain hostid=84f0a1b2 g
step 1 add-domain g
step 0 set-vcpu 4 g
step 0 set-mem 8192M g
step 0 add-vnet mac-addr=0:14:4f:aa:bb:cc vnet0 primary-vsw0 g
step 0 add-vnet vnet1 primary-vsw0 g
step 1 set-vcpu 4 nobody
step 0 rm-vdisk g-disk0 primary
expect_eq "device links go with the vdisk" "$([ -L "$SANDBOX_ROOT/dev/dsk/c0d0s2" ] || echo gone)" gone
step 0 add-vdisk disk0 g-vol0@primary-vds0 g
step 0 set-variable boot-device=disk0:a g
step 0 list-bindings -p g
expect_eq "guest bindings" "$(cat "$SANDBOX_ROOT/tmp/out")" \
"VERSION 1.6
DOMAIN|name=g|state=inactive|flags=normal|cons=|ncpu=4|mem=8192M|util=|uptime=
HOSTID|hostid=84f0a1b2
VNET|name=vnet0|dev=network@0|service=primary-vsw0|mac-addr=0:14:4f:aa:bb:cc
VNET|name=vnet1|dev=network@1|service=primary-vsw0|mac-addr=
VDISK|name=disk0|vol=g-vol0@primary-vds0|timeout=|dev=disk@0|server=primary-vds0|mpgroup=|id=0"
expect_eq "variable kept" "$(grep '^var ' "$SANDBOX_ROOT/sim/tgr/state")" "var g boot-device disk0:a"

step 1 rm-vdsdev g-vol0@primary-vds0
step 1 stop-domain g
step 1 unbind-domain g
sed -i 's/^domain g inactive/domain g active/' "$SANDBOX_ROOT/sim/tgr/state"
step 1 rm-domain g
step 0 stop-domain g
step 0 unbind-domain g
step 0 rm-domain g
step 0 rm-vdsdev g-vol0@primary-vds0
step 1 list-bindings -p g

echo "fail add-vdisk 3" >>"$SANDBOX_ROOT/sim/tgr/state"
step 3 add-vdisk x iso@primary-vds0 primary

expect_eq "every run is in the journal" "$(grep -c '^=== tgr$' "$SANDBOX_ROOT/sim/journal")" "$(grep -c '^step ' "$0")"

finish

#!/bin/bash
# Creating the domain: the manager commands in order with their exact
# arguments, the fatal texts of each failing command, and arguments too
# long for the manager refused instead of cut.
set -u
. "$(dirname "$0")/sandbox_lib.sh"
sandbox_init "$TARN_BINARY_DIR" /tmp/tarn-p2v-sandbox || { echo "sandbox setup failed"; exit 1; }
sandbox_copy_prog "$TARN_BINARY_DIR/tests/p2v/p2v_domain_probe" /usr/bin/p2v_domain_probe || exit 1
J=$SANDBOX_ROOT/sim/journal
S=$SANDBOX_ROOT/sim/tgr/state
err=$SANDBOX_ROOT/tmp/err
probe() { sandbox_run /usr/bin/p2v_domain_probe "$@" 2>"$err"; }
args() { grep -E '^(===|arg [1-9])' "$J" | grep -v '^===' | awk '{$1=""; $2=""; print substr($0, 3)}' | paste -sd' '; }

probe g 84f0a1b2 4 8192 primary-vsw0 0:14:4f:aa:bb:cc -
expect_eq "created: status" "$?" 0
expect_eq "created: report" "$(cat "$err")" "Creating domain ..."
expect_eq "created: commands" "$(grep -c '^=== tgr$' "$J")" 5
expect_eq "created: arguments in order" "$(args)" \
  "add-domain hostid=84f0a1b2 g set-vcpu 4 g set-mem 8192M g add-vnet mac-addr=0:14:4f:aa:bb:cc vnet0 primary-vsw0 g add-vnet vnet1 primary-vsw0 g"
expect_eq "created: manager state" "$(grep -E '^(domain g|hostid|vcpus|mem|vnet)' "$S")" \
"domain g inactive
hostid g 84f0a1b2
vcpus g 4
mem g 8192M
vnet g vnet0 primary-vsw0 0:14:4f:aa:bb:cc
vnet g vnet1 primary-vsw0 -"

# Each failing command and its text.
for c in "add-domain:Cannot create domain." \
         "set-vcpu:Cannot assign required number of VCPUs." \
         "set-mem:Cannot assign required memory." \
         "add-vnet:Cannot add virtual network interface vnet0."; do
  cmd=${c%%:*} text=${c#*:}
  : >"$J"
  echo "fail $cmd 1" >>"$S"
  probe h - 2 2048 primary-vsw0 -
  rc=$?
  sed -i '/^fail /d; / h /d; /^domain h /d' "$S"
  expect_eq "$cmd fails: status" "$rc" 1
  expect_eq "$cmd fails: text" "$(grep -v "^tgr $cmd: failed" "$err")" "Creating domain ...
$text"
done

# A host id or MAC longer than the manager's 63 characters is refused
# before anything runs, never cut.
: >"$J"
long=$(printf 'f%.0s' $(seq 60))
probe k "$long" 1 1024 primary-vsw0
expect_eq "long host id: status" "$?" 1
expect_eq "long host id: text" "$(cat "$err")" "Creating domain ...
Argument 'hostid=$long' is longer than 63 characters.
Cannot create domain."
expect_eq "long host id: no manager run" "$(grep -c '^=== tgr$' "$J")" 0
fits=$(printf 'f%.0s' $(seq 56))
probe k "$fits" 1 1024 primary-vsw0
expect_eq "host id of 56 characters (63 with its key) is passed whole" "$(args | cut -d' ' -f1-3)" \
  "add-domain hostid=$fits k"
: >"$J"
probe m - 1 1024 primary-vsw0 "$long"
expect_eq "long MAC: status" "$?" 1
expect_eq "long MAC: text" "$(tail -2 "$err")" "Argument 'mac-addr=$long' is longer than 63 characters.
Cannot add virtual network interface vnet0."
expect_eq "long MAC: add-vnet never run" "$(args | grep -c add-vnet)" 0

finish

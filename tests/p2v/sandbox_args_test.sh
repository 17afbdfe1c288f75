#!/bin/bash
# tgrp2v_prepare with bad command lines: its exact texts and exit statuses.
set -u
. "$(dirname "$0")/sandbox_lib.sh"
sandbox_init "$TARN_BINARY_DIR" /tmp/tarn-p2v-sandbox || { echo "sandbox setup failed"; exit 1; }
mkdir -p "$SANDBOX_ROOT/data"

out=$SANDBOX_ROOT/tmp/out
err=$SANDBOX_ROOT/tmp/err

# run_case NAME WANT_STATUS WANT_STDERR [USER:GROUP] -- ARGS...
run_case() {
  local name=$1 want_rc=$2 want_err=$3 who=
  shift 3
  if [ "$1" != -- ]; then who=$1; shift; fi
  shift
  if [ -n "$who" ]; then
    sandbox_tool_as "$who" "$@" >"$out" 2>"$err"
  else
    sandbox_tool "$@" >"$out" 2>"$err"
  fi
  local rc=$?
  expect_eq "$name: exit status" "$rc" "$want_rc"
  # $(...) drops trailing newlines: compare with a marker after the text.
  expect_eq "$name: standard error" "$(cat "$err"; echo x)" "$(printf '%s' "$want_err"; echo x)"
  expect_eq "$name: standard output" "$(cat "$out")" ""
}

U="Usage:
$USAGE_TEXT
"
long_name=$(printf 'a%.0s' $(seq 257))

run_case "usage word" 1 "$USAGE_TEXT
" -- usage
run_case "usage word, not root" 1 "$USAGE_TEXT
" 65534:65534 -- usage
run_case "not root" 1 "You must be root to run this program.
" 65534:65534 -- -d /data g
run_case "-R with -b" 1 "$U" -- -R /mnt -b zvol -d /data g
run_case "-C with -c" 1 "$U" -- -C -c 2 g
run_case "no operand" 1 "$U" -- -d /data
run_case "no -d" 1 "$U" -- g
run_case "unknown option" 1 "Invalid option -z.
$U" -- -z -d /data g
run_case "missing value" 1 "Option -d requires an argument.
$U" -- -d
run_case "bad backend type" 1 "Invalid backend type 'nfs'
$U" -- -b nfs -d /data g
run_case "zero VCPUs" 1 "Invalid VCPU count '0'
$U" -- -c 0 -d /data g
run_case "negative VCPUs" 1 "Invalid VCPU count '-4'
$U" -- -c -4 -d /data g
run_case "memory unit" 1 "Invalid size unit 'T'
$U" -- -M 10T -d /data g
run_case "memory beyond 32 bits" 1 "Invalid memory size '2097152G'
$U" -- -M 2097152G -d /data g
run_case "resize beyond 32 bits" 1 "Invalid resize specification '/usr:1024G'
$U" -- -m /usr:1024G -d /data g
run_case "resize without size" 1 "Invalid resize specification '/usr'
$U" -- -m /usr -d /data g
run_case "bad -o value" 1 "Invalid option value 'keep-all'.
$U" -- -o keep-all -d /data g
run_case "duplicate backend" 1 "Duplicate backend tank/a
" -- -B tank/a -B tank/a -d /data g
run_case "domain name with a leading '-'" 1 "Invalid domain name -bad
" -- -d /data -- -bad
run_case "domain name of 257 characters" 1 "Invalid domain name $long_name
" -- -d /data "$long_name"
run_case "existing domain" 1 "Domain primary already exists.
" -- -d /data primary
run_case "no manifest (one trailing '/' removed)" 1 "Cannot open /data/manifest: No such file or directory
" -- -d /data/ g
run_case "no manifest (two trailing '/')" 1 "Cannot open /data//manifest: No such file or directory
" -- -d /data// g

# Start-up failures.
mv "$SANDBOX_ROOT/var/run" "$SANDBOX_ROOT/var/run.away"
run_case "no /var/run" 1 "Cannot change directory to /var/run: No such file or directory
" -- -d /data g
mv "$SANDBOX_ROOT/var/run.away" "$SANDBOX_ROOT/var/run"
umount "$SANDBOX_ROOT/dev/null" && rm -f "$SANDBOX_ROOT/dev/null"
run_case "no /dev/null" 1 "Cannot open /dev/null
" -- -d /data g

finish

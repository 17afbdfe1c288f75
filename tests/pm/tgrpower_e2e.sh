#!/bin/bash
# tgrpower against the observability-server double, inside ns_run.sh.
#
#   tgrpower_e2e.sh CASE TGRPOWER OM_SERVER_SIM
#
# CASE: platform, domains, interval, exits, negotiation, replies, privilege.
set -u
case_name=$1
tgrpower=$2
sim=$3
data=$TARN_SOURCE_DIR/tests/data/pm
sock=/var/opt/KVRNtgr/om_server_socket

if [ "${TARN_IN_NAMESPACE:-}" != 1 ]; then
  echo "run me through tests/launcher/ns_run.sh" >&2
  exit 1
fi
# tgrpower gives up the right to start processes, so LeakSanitizer cannot
# start its tracer at exit; the option parser's own tests keep leak checks.
export ASAN_OPTIONS=detect_leaks=0

work=$(mktemp -d /tmp/tgrpower-e2e.XXXXXX)
journal=$work/journal
sim_pid=
stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
    sim_pid=
  fi
}
trap 'stop_sim; rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# start_sim [sim options]: a fresh double with an empty journal.
start_sim() {
  stop_sim
  : >"$journal"
  "$sim" --journal "$journal" "$@" &
  sim_pid=$!
  # Up to 30 s: a sanitized start on a busy machine takes its time.
  for _ in $(seq 600); do
    grep -q '^listening' "$journal" && return 0
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "the double did not start" >&2
  exit 1
}

# run ARGS...: tgrpower's exit status in $rc, its output in $work/out, err.
run() {
  "$tgrpower" "$@" >"$work/out" 2>"$work/err"
  rc=$?
}

# check WHAT RC STDOUT STDERR: the last run's status and exact output
# (printf escapes in the texts).
check() {
  local what=$1 want_rc=$2 want_out want_err
  want_out=$(printf "$3"; echo x)
  want_err=$(printf "$4"; echo x)
  local out err
  out=$(cat "$work/out"; echo x)
  err=$(cat "$work/err"; echo x)
  [ "$rc" = "$want_rc" ] || fail "$what: exit status $rc, wanted $want_rc"
  [ "$out" = "$want_out" ] || fail "$what: stdout [${out%x}], wanted [${want_out%x}]"
  [ "$err" = "$want_err" ] || fail "$what: stderr [${err%x}], wanted [${want_err%x}]"
}

# check_file WHAT FILE EXPECTED
check_file() {
  if ! diff -u "$3" "$2" >"$work/diff"; then
    fail "$1 differs from $(basename "$3"):"
    cat "$work/diff"
  fi
}

requests() { grep '^request' "$journal"; }

# check_help WHAT: the last run printed the help text and exited 2.
check_help() {
  [ "$rc" = 2 ] || fail "$1: exit status $rc, wanted 2"
  cmp -s "$work/out" "$data/help.txt" || fail "$1: stdout is not the help text"
}

usage='Usage: tgrpower [-ehiprstvx | -c <processors | memory> | -o <hours> | -m <minutes>] [-l <tarn>[,<tarn>[,...]]] [<interval> [<count>]]\n\n'

case $case_name in
platform)
  text='Platform power\n  total 512 W\n'
  start_sim --reply "0:$text"
  run;                   check "no arguments" 0 "$text" ""
  run -p -t;             check "-p -t" 0 "$text" ""
  run -o 400 -m 90;      check "-o 400 -m 90" 0 "$text" ""
  run -o 4294967301;     check "-o beyond 32 bits" 0 "$text" ""
  run -E -V -S;          check "-e -v -s" 0 "$text" ""
  requests >"$work/requests"
  check_file "requests" "$work/requests" "$data/platform.journal"
  [ "$(grep -c '^connect uid=0$' "$journal")" = 5 ] || fail "five connections as root"
  ;;

domains)
  start_sim --reply '0:guest power\n'
  run -l Guest1,GUEST2;            check "-l Guest1,GUEST2" 0 'guest power\n' ""
  run -l guest1, guest2;           check "-l guest1, guest2" 0 'guest power\n' ""
  run -l guest1 guest2;            check "-l guest1 guest2" 0 'guest power\n' ""
  run -c processors -l a,b,c;      check "-c processors -l a,b,c" 0 'guest power\n' ""
  run -c MEMORY --list=primary;    check "--list=primary" 0 'guest power\n' ""
  run -x -l ldg1,ldg2, ldg3;       check "-x -l ldg1,ldg2, ldg3" 0 'guest power\n' ""
  requests >"$work/requests"
  check_file "requests" "$work/requests" "$data/domains.journal"
  ;;

interval)
  start_sim --reply '0:report 1\n' --reply '0:report 2\n' --reply '0:report 3\n'
  t0=$(date +%s%N)
  run -i -l g1,g2 1 3
  elapsed=$((($(date +%s%N) - t0) / 1000000))
  check "-i -l g1,g2 1 3" 0 'report 1\nreport 2\nreport 3\n' ""
  # Three reports, each followed by its pause of one second.
  [ "$elapsed" -ge 3000 ] || fail "three reports 1 s apart took only $elapsed ms"
  requests >"$work/requests"
  check_file "requests" "$work/requests" "$data/interval.journal"

  # A count of 0 ends after one report instead of wrapping around.
  start_sim --reply '0:once\n'
  "$tgrpower" -i 0 0 >"$work/out" 2>"$work/err" &
  pid=$!
  for _ in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done
  if kill -0 $pid 2>/dev/null; then
    kill $pid
    fail "a count of 0 kept reporting: $(requests | wc -l) requests"
  fi
  wait $pid
  rc=$?
  check "-i 0 0" 0 'once\n' ""
  [ "$(requests | wc -l)" = 1 ] || fail "a count of 0: $(requests | wc -l) requests, wanted 1"

  # An interval without a count goes on until stopped: still running after
  # its third report, however long a busy machine took for those.
  start_sim --reply '0:tick\n'
  "$tgrpower" 1 >"$work/out" 2>"$work/err" &
  pid=$!
  for _ in $(seq 600); do
    [ "$(requests | wc -l)" -ge 3 ] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.05
  done
  if kill $pid 2>/dev/null; then
    wait $pid
    [ "$(requests | wc -l)" -ge 3 ] || fail "an interval without a count: $(requests | wc -l) reports in 30 s"
  else
    wait $pid
    fail "an interval without a count ended by itself ($?)"
  fi
  requests | head -2 >"$work/requests"
  printf '%s\n' 'request id=1 flags=0x2100 hours=0 minutes=0 domains=-' \
    'request id=2 flags=0x6100 hours=0 minutes=0 domains=-' >"$work/want"
  check_file "endless interval" "$work/requests" "$work/want"
  ;;

exits)
  start_sim --reply '0:never printed\n'
  run -h;                check_help "-h"
  [ -s "$work/err" ] && fail "-h wrote to stderr: $(cat "$work/err")"
  run --help -o 1x;      check_help "--help before a bad value"
  run -c cpu;            check "-c cpu" 3 "" "$usage"
  run -o 1x -h;          check "a bad value before -h" 3 "" "$usage"
  run -l a -l b;         check "two lists" 3 "" "More than one list of domains was entered.\n\n$usage"
  run guest1,guest2;     check "a list without -l" 3 "" "A list was entered without specifying the domain list option.\n\n$usage"
  run -z;                check_help "-z"
  grep -q "invalid option -- 'z'" "$work/err" || fail "-z: no message from the parser"
  run -o;                check_help "-o without a value"
  grep -q "requires an argument -- 'o'" "$work/err" || fail "-o: no message from the parser"
  [ -z "$(requests)" ] || fail "help or usage sent a request: $(requests)"

  start_sim --reply '5:No data for guest ghost\n'
  run -l ghost;          check "condition 5" 5 'No data for guest ghost\n' ""
  # An exit status keeps 8 bits: a condition of 256 must still fail.
  start_sim --reply '256:Condition beyond a byte\n'
  run;                   check "condition 256" 1 'Condition beyond a byte\n' ""
  start_sim --reply '3:'
  run;                   check "condition 3 without text" 3 "" ""
  ;;

negotiation)
  while IFS='|' read -r mode msg; do
    start_sim --nego "$mode"
    run
    check "negotiation answer $mode" 1 "" "$msg\n"
    grep -q '^init class=1 major=1 minor=0$' "$journal" || fail "$mode: no negotiation journalled"
  done <<'EOF'
nack|Version mismatch betweenthe tgrpower client and server.
error|tgrpower message Protocol error.
badtype|Unknown response msg type from the tgrpower server.
close|Failed to receive version negotiation response from the tgrpower server: tgrpower server not responding
shortack|Failed to receive initialization response from the tgrpower server.: tgrpower server not responding
EOF
  stop_sim
  run;  check "server stopped" 1 "" 'Failed to connect to the tgrpower server: Connection refused\n'
  # The words are read only once the connection stands: even help needs it.
  run -h;  check "help without a server" 1 "" 'Failed to connect to the tgrpower server: Connection refused\n'
  rm -f "$sock"
  run;  check "no server" 1 "" 'Failed to connect to the tgrpower server: No such file or directory\n'
  ;;

replies)
  while IFS='|' read -r spec msg; do
    start_sim --reply "$spec"
    run
    check "reply $spec" 1 "" "$msg"
  done <<'EOF'
close|Receive failed: tgrpower server not responding\n
badid|Invalid response id from the tgrpower server.\n
short|Invalid response from the tgrpower server.\n
overlong|Invalid response from the tgrpower server.\n
badtype|Invalid response from the tgrpower server.\n
huge|Invalid response from the tgrpower server.\n
EOF
  # The server hangs up after the first report; the next send fails.
  start_sim --reply 'hangup:0:first\n'
  run 1
  check "server gone between reports" 1 'first\n' 'Unable to send message to the tgrpower server: Broken pipe\n'
  ;;

privilege)
  # The socket's directory is closed to everybody but root; an ordinary
  # user needs the file-search privilege to reach it.
  chmod 0700 /var/opt/KVRNtgr
  start_sim --reply '0:Platform power for an operator\n'
  nobody=(setpriv --reuid 65534 --regid 65534 --clear-groups)
  if "${nobody[@]}" test -e "$sock"; then
    fail "uid 65534 sees the socket without the capability"
  fi
  run_as_nobody() {
    "${nobody[@]}" "$@" >"$work/out" 2>"$work/err"
    rc=$?
  }
  run_as_nobody "$tgrpower" -p
  check "uid 65534 without the capability" 1 "" 'User authorization failed\n'
  grep -q '^connect' "$journal" && fail "a connection without the capability"
  run_as_nobody --inh-caps +dac_read_search --ambient-caps +dac_read_search "$tgrpower" -p
  check "uid 65534 with the capability" 0 'Platform power for an operator\n' ""
  grep -q '^connect uid=65534$' "$journal" || fail "no connection from uid 65534"
  printf '%s\n' 'request id=1 flags=0x2800 hours=0 minutes=0 domains=-' >"$work/want"
  requests >"$work/requests"
  check_file "request from uid 65534" "$work/requests" "$work/want"
  ;;

*)
  echo "unknown case '$case_name'" >&2
  exit 2
  ;;
esac

if [ "$failures" -gt 0 ]; then
  echo "$case_name: $failures failure(s)"
  echo "--- journal"
  cat "$journal"
  exit 1
fi
echo "$case_name: all checks passed"

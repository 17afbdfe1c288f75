#!/bin/bash
# Run one test in private mount, network and PID namespaces.
#
#   ns_run.sh [--tmpfs DIR]... -- COMMAND [ARG]...
#
# Inside: loopback is up (so every test has its own 127.0.0.1:5311 and
# 127.0.0.1:6482), an empty tmpfs lies over /opt/KVRNtgr, /var/opt/KVRNtgr,
# Net-SNMP's persistent directory /var/lib/snmp (every agent, client and
# trap receiver rewrites its files there at exit, so tests running side by
# side would read each other's half-written state) and each --tmpfs DIR, and COMMAND runs as a child of the namespace's first
# process. When COMMAND ends, that first process exits and the kernel kills
# whatever else the test started, also when the test failed or was killed.
# The exit status is COMMAND's.
set -u

if [ "${TARN_NS_INSIDE:-}" != 1 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "ns_run.sh: must run as root (needs namespaces and mounts)" >&2
    exit 1
  fi
  # The shipped directories must exist on the host as mount points; they
  # stay empty there, nothing is ever written to them outside a namespace.
  mkdir -p /opt/KVRNtgr /var/opt/KVRNtgr /var/lib/snmp
  export TARN_NS_INSIDE=1
  exec unshare --mount --net --pid --fork --mount-proc --propagation private -- "$0" "$@"
fi

dirs=(/opt/KVRNtgr /var/opt/KVRNtgr /var/lib/snmp)
while [ $# -gt 0 ]; do
  case "$1" in
    --tmpfs) dirs+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) echo "ns_run.sh: unknown option '$1'" >&2; exit 2 ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "ns_run.sh: no command" >&2
  exit 2
fi

ip link set lo up || exit 1
for d in "${dirs[@]}"; do
  mkdir -p "$d" && mount -t tmpfs -o mode=0755 tarn-test "$d" || exit 1
done
unset TARN_NS_INSIDE
export TARN_IN_NAMESPACE=1

# PID 1 ignores signals it has no handler for: forward the usual ones.
"$@" 0<&0 &
child=$!
trap 'kill -TERM $child 2>/dev/null' TERM INT HUP
while :; do
  wait $child
  rc=$?
  # wait returns early (>128) when a trapped signal arrives; loop until the
  # child is really gone.
  if ! kill -0 $child 2>/dev/null; then
    break
  fi
done
exit $rc

# Sandbox for end-to-end runs of tgrp2v_prepare, to be sourced by a test
# that runs inside the test launcher (private mount namespace, as root).
#
#   sandbox_init BINARY_DIR PARENT_DIR   build a temporary root under
#                                        PARENT_DIR (a tmpfs of the test)
#   sandbox_tool [ARG]...                run the tool in it under chroot
#   sandbox_tool_as USER:GROUP [ARG]...  the same as another user
#   sandbox_run CMD [ARG]...             run any command in it
#
# The root holds the tool at /opt/KVRNtgrp2v/bin/tgrp2v_prepare, the
# manager stand-in at /opt/KVRNtgr/bin/tgr, the recording stand-ins for
# /usr/sbin/{fmthard,newfs,mount,mkfile,zfs,ufsrestore}, the real GNU sed,
# mkdir, zcat (with gzip and sh), cpio and pax, /dev/null, /proc, an empty
# /var/run and /tmp. Every stand-in appends its record to
# $SANDBOX_ROOT/sim/journal; the manager stand-in keeps its model in
# $SANDBOX_ROOT/sim/tgr/state (seeded with the control domain "primary"
# and its server "primary-vds0"); "/sim/answers/<command>" gives a
# command stand-in its exit status (first line) and output (the rest).
# The platform's device answers (driver names, disk information and
# geometry) come from $SANDBOX_ROOT/sim/platform/table, each question is
# logged to $SANDBOX_ROOT/sim/platform/log, and /etc/mnttab is the mount
# table (empty at first).

SANDBOX_TOOL=/opt/KVRNtgrp2v/bin/tgrp2v_prepare

# Copies a program and the shared libraries it loads into the root.
sandbox_copy_prog() {
  local src=$1 dst=$2 lib
  mkdir -p "$SANDBOX_ROOT$(dirname "$dst")" || return 1
  cp -L "$src" "$SANDBOX_ROOT$dst" || return 1
  chmod 0755 "$SANDBOX_ROOT$dst"
  for lib in $(ldd "$src" 2>/dev/null | awk '/=> \//{print $3} /^[ \t]*\//{print $1}'); do
    if [ ! -e "$SANDBOX_ROOT$lib" ]; then
      mkdir -p "$SANDBOX_ROOT$(dirname "$lib")" && cp -L "$lib" "$SANDBOX_ROOT$lib" || return 1
    fi
  done
}

sandbox_init() {
  local bin=$1 parent=$2 c
  if [ "${TARN_IN_NAMESPACE:-}" != 1 ]; then
    echo "sandbox: must run inside the test launcher" >&2
    return 1
  fi
  SANDBOX_ROOT=$(mktemp -d "$parent/root.XXXXXX") && chmod 0755 "$SANDBOX_ROOT" || return 1
  mkdir -p "$SANDBOX_ROOT"/{usr/bin,usr/sbin,usr/lib,usr/lib64,etc,var/run,dev/dsk,dev/rdsk,proc,tmp,sim/tgr,sim/answers,sim/platform}
  # The same merged layout as the host, so library paths resolve alike.
  ln -s usr/bin "$SANDBOX_ROOT/bin"
  ln -s usr/sbin "$SANDBOX_ROOT/sbin"
  ln -s usr/lib "$SANDBOX_ROOT/lib"
  ln -s usr/lib64 "$SANDBOX_ROOT/lib64"
  chmod 1777 "$SANDBOX_ROOT/tmp"

  sandbox_copy_prog "$bin/src/p2v/tgrp2v_prepare" "$SANDBOX_TOOL" || return 1
  sandbox_copy_prog "$bin/sim/p2v/p2v_sim_tgr" /opt/KVRNtgr/bin/tgr || return 1
  for c in fmthard newfs mount mkfile zfs ufsrestore; do
    sandbox_copy_prog "$bin/sim/p2v/p2v_sim_cmd" /usr/sbin/$c || return 1
  done
  for c in sed mkdir zcat gzip cpio pax sh; do
    sandbox_copy_prog "$(command -v $c)" /usr/bin/$c || return 1
  done

  touch "$SANDBOX_ROOT/dev/null"
  mount --bind /dev/null "$SANDBOX_ROOT/dev/null" || return 1
  mount -t proc proc "$SANDBOX_ROOT/proc" || return 1

  printf '%s\n' "domain primary active" "vds primary-vds0 primary" > "$SANDBOX_ROOT/sim/tgr/state"
  : > "$SANDBOX_ROOT/sim/journal"
  : > "$SANDBOX_ROOT/sim/platform/table"
  : > "$SANDBOX_ROOT/sim/platform/log"
  : > "$SANDBOX_ROOT/etc/mnttab"
  export TARN_P2VDEV_TABLE=/sim/platform/table TARN_P2VDEV_LOG=/sim/platform/log
  chmod 0666 "$SANDBOX_ROOT/sim/journal"
}

sandbox_run() {
  chroot "$SANDBOX_ROOT" "$@"
}

sandbox_tool() {
  chroot "$SANDBOX_ROOT" "$SANDBOX_TOOL" "$@"
}

sandbox_tool_as() {
  local who=$1
  shift
  chroot --userspec="$who" "$SANDBOX_ROOT" "$SANDBOX_TOOL" "$@"
}

# Prints the journal records of one stand-in ("tgr", "fmthard", ...), each
# record from its "===" line to its "end" line.
sandbox_records() {
  awk -v p="=== $1" '$0 == p {on=1} on {print} /^end$/ {on=0}' "$SANDBOX_ROOT/sim/journal"
}

#!/bin/bash
# Two tests, each in its own launcher, bind 127.0.0.1:5311 at the same time
# and each writes a fixture at the shipped path that the other must not see.
set -u
ns_run=$1
dir=$(mktemp -d /tmp/tarn-launcher-port.XXXXXX)
trap 'rm -rf "$dir"' EXIT
holder() {
  "$ns_run" -- python3 - "$1" "$2" "$dir" <<'PY'
import os, socket, sys, time
me, other, d = sys.argv[1:]
s = socket.socket()
s.bind(("127.0.0.1", 5311))
s.listen(1)
open("/opt/KVRNtgr/owner", "w").write(me)
open(os.path.join(d, me), "w").close()
deadline = time.time() + 30
while not os.path.exists(os.path.join(d, other)):
    if time.time() > deadline:
        sys.exit(me + ": the twin never bound its own 127.0.0.1:5311")
    time.sleep(0.02)
time.sleep(0.3)   # both hold the port now
assert open("/opt/KVRNtgr/owner").read() == me, me + ": saw the twin's fixture"
print(me + ": bound 127.0.0.1:5311 while the twin held its own")
PY
}
holder a b & pa=$!
holder b a & pb=$!
wait $pa; ra=$?
wait $pb; rb=$?
[ $ra -eq 0 ] && [ $rb -eq 0 ]

#!/bin/bash
# Runs the demo from a build directory: bash scripts/demo-run.sh <build-dir>
#
# First the request documents the SNMP module sends to the manager daemon,
# then the real thing: the manager-daemon simulator with a sample system and
# snmpd with the tarnMIB module, inside private namespaces (loopback only,
# nothing on the host touched): a walk of the domain table, a domain started
# by snmpset, and its state change.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: demo-run.sh <build-dir>}" && pwd)
echo "Request documents the SNMP module sends to the manager daemon:"
"$build/demo/tarn_demo_requests" snmpV2 'ldg1'
echo
echo "A domain name with reserved characters is escaped:"
"$build/demo/tarn_demo_requests" snmpV2 'a&b<c"d' | sed -n '/=== list-bindings/,/^<\/TGR_interface>/p'
echo
sanitized=OFF
grep -q 'CMAKE_BUILD_TYPE:STRING=Asan' "$build/CMakeCache.txt" && sanitized=ON
exec "$root/tests/launcher/ns_run.sh" -- env TARN_SOURCE_DIR="$root" TARN_BINARY_DIR="$build" \
    TARN_SANITIZED=$sanitized PYTHONPATH="$root/tests/e2e_lib" python3 "$root/scripts/demo_snmp.py"

#!/bin/bash
# Runs the demo from a build directory: bash scripts/demo-run.sh <build-dir>
set -eu
build=${1:?usage: demo-run.sh <build-dir>}
echo "Request documents the SNMP module sends to the manager daemon:"
"$build/demo/tarn_demo_requests" snmpV2 'ldg1'
echo
echo "A domain name with reserved characters is escaped:"
"$build/demo/tarn_demo_requests" snmpV2 'a&b<c"d' | sed -n '/=== list-bindings/,/^<\/TGR_interface>/p'

#!/bin/bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent; run as root. Only runs apt-get when something is missing.
set -eu
packages=(
  cmake g++ make pkg-config
  libxml2-dev libsnmp-dev snmpd snmp snmptrapd
  libssl-dev openssl libsasl2-dev libsasl2-modules
  libgtest-dev libgmock-dev
  iproute2 util-linux procps python3
  libcap-dev libseccomp-dev libffi-dev
  sed cpio pax
  stress-ng   # the load of scripts/soak.sh
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
# The Debian snmpd/snmptrapd packages start system services where an init
# system runs; tests start their own agents in private namespaces, so the
# host's own are not needed (and never used).

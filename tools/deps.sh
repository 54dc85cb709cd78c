#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, where missing.
# Usage: tools/deps.sh [extra packages...]
set -euo pipefail
want=(cmake g++ make pkg-config libgtest-dev libvterm-dev "$@")
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null

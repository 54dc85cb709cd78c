#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, where missing,
# after saying which and how much apt will fetch and unpack for them.
# Usage: tools/deps.sh [extra packages...]
set -euo pipefail
want=(cmake g++ make pkg-config libgtest-dev libvterm-dev "$@")
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export LC_ALL=C DEBIAN_FRONTEND=noninteractive
# A package of another architecture (wine32:i386) needs that architecture
# known to dpkg before apt can list it.
for p in "${missing[@]}"; do
  arch="${p##*:}"
  [ "$arch" != "$p" ] || continue
  if [ "$arch" != "$(dpkg --print-architecture)" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    $sudo dpkg --add-architecture "$arch"
  fi
done
$sudo apt-get update -qq
# apt's own estimate, from a run that answers no.
plan="$($sudo apt-get install --assume-no "${missing[@]}" 2>&1 || true)"
count="$(sed -n 's/.* \([0-9][0-9]*\) newly installed.*/\1/p' <<<"$plan")"
fetch="$(sed -n 's|^Need to get \([^ ]*/\)\{0,1\}\([0-9.,]* [kMG]\{0,1\}B\).*|\2|p' <<<"$plan")"
disk="$(sed -n 's/^After this operation, \([0-9.,]* [kMG]\{0,1\}B\).*/\1/p' <<<"$plan")"
echo "installing ${missing[*]}" | fold -s -w 80
echo "  (${count:-?} packages with what they need: ${fetch:-?} to fetch," \
  "${disk:-?} on disk)"
$sudo apt-get install -y -qq "${missing[@]}" >/dev/null

#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, where missing,
# after saying which and how much apt will fetch and unpack for them. apt's
# and dpkg's own lines go to a log that is shown only when they fail.
# Usage: tools/deps.sh [extra packages...]
set -euo pipefail
want=(cmake g++ make pkg-config libgtest-dev libvterm-dev "$@")
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
# sudo drops the environment, so it goes in through env; another apt at work
# is waited for.
apt=(env LC_ALL=C DEBIAN_FRONTEND=noninteractive apt-get -o Dpkg::Use-Pty=0
     -o DPkg::Lock::Timeout=300)
[ "$(id -u)" -ne 0 ] && apt=(sudo "${apt[@]}")
log="$(mktemp "${TMPDIR:-/tmp}/kmsetup-deps.XXXXXX")"
trap 'rm -f "$log"' EXIT
run() {
  if ! "$@" >>"$log" 2>&1; then
    cat "$log" >&2
    echo "deps: $* failed" | fold -s -w 80 >&2
    exit 1
  fi
}
run "${apt[@]}" update -qq
# apt's own estimate, from a run that answers no.
plan="$("${apt[@]}" install --assume-no "${missing[@]}" 2>&1 || true)"
count="$(sed -n 's/.* \([0-9][0-9]*\) newly installed.*/\1/p' <<<"$plan")"
fetch="$(sed -n 's|^Need to get \([^ ]*/\)\{0,1\}\([0-9.,]* [kMG]\{0,1\}B\).*|\2|p' <<<"$plan")"
disk="$(sed -n 's/^After this operation, \([0-9.,]* [kMG]\{0,1\}B\).*/\1/p' <<<"$plan")"
# (Nothing new where another apt was only halfway through them.)
if [ "${count:-}" != 0 ]; then
  echo "installing ${missing[*]}" | fold -s -w 80
  echo "  (${count:-?} packages with what they need: ${fetch:-?} to fetch," \
    "${disk:-?} on disk)"
fi
run "${apt[@]}" install -y -qq "${missing[@]}"

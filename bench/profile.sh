#!/usr/bin/env bash
# Profiles one scripted uninstall of a 3RDPARTY.DAT of N lines (default 10^6):
# perf record (user space), perf stat and strace -c -f, each on a fresh copy,
# and one run timed from fork to exit by bench/forktime.c.
#   bench/profile.sh [N] [OUTDIR]     KMSETUP_BIN: the binary (build-bench/kmsetup)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
n="${1:-1000000}"
out="${2:-$(mktemp -d "${TMPDIR:-/tmp}/kmsetup-profile.XXXXXX")}"
bin="$(realpath "${KMSETUP_BIN:-$here/build-bench/kmsetup}")"
mkdir -p "$out"
cc -O2 -o "$out/forktime" "$here/bench/forktime.c"
awk -v n="$n" -f "$here/bench/make_list.awk" > "$out/list.dat"
host="$out/host"
fresh() {
  rm -rf "$host"
  mkdir -p "$host/LORD/KELMOOR"
  cp "$out/list.dat" "$host/LORD/3RDPARTY.DAT"
  printf 'C:\\LORD\r\nSYSOPFIRST Ada\r\n' > "$host/LORD/KELMOOR/KELMOOR.CFG"
  cp "$bin" "$host/LORD/KELMOOR/KMSETUP.EXE"
  sync
}
run() { (cd "$host/LORD/KELMOOR" && KMSETUP_DRIVE_C="$host" "$@" < /dev/null > /dev/null); }
fresh; run perf record -q -e cycles:u -F 20000 -o "$out/perf.data" ./KMSETUP.EXE uninstall
# The uninstall deletes the program; put it back for the symbols.
mkdir -p "$host/LORD/KELMOOR" && cp "$bin" "$host/LORD/KELMOOR/KMSETUP.EXE"
perf report -i "$out/perf.data" --no-children --stdio -g none --percent-limit 0.5 2>/dev/null | grep -v '^$' > "$out/perf-report.txt" || true
fresh; run perf stat -e task-clock,user_time,system_time,cycles:u -o "$out/perf-stat.txt" ./KMSETUP.EXE uninstall
fresh; run strace -c -f -o "$out/strace.txt" ./KMSETUP.EXE uninstall
fresh; (cd "$host/LORD/KELMOOR" && KMSETUP_DRIVE_C="$host" "$out/forktime" ./KMSETUP.EXE uninstall) > "$out/time.txt"
echo "$out"

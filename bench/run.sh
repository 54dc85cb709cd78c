#!/usr/bin/env bash
# Benchmarks of kmsetup against plain baselines; prints one table.
#   1 start-up: from exec until the whole start screen stands on a
#     pseudo-terminal, against bench/minimal_start.c writing the same bytes
#     in one write; medians, the two taken in alternation;
#   2 bytes sent to the terminal for the start screen and for a whole install
#     dialogue, against the characters of the texts shown;
#   3 key echo latency at an answer prompt, against sh -c 'stty raw -echo; cat'
#     on the same kind of pseudo-terminal, median and 99th percentile;
#   4 the uninstall's rewrite of 3RDPARTY.DAT at 10^3 to 10^6 lines (the
#     module's entry in the middle), against grep -vxF of the entry line into
#     a new file plus mv: median time and peak resident memory.
# Then the system calls behind 1 and 4, counted with strace -c.
# Knobs (environment): KMSETUP_BIN (a kmsetup to measure instead of a Release
# build in build-bench), STARTUP_RUNS (30), KEYS (1000), LIST_RUNS (5),
# LIST_SIZES ("1000 10000 100000 1000000").
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bench="$here/bench"
startup_runs="${STARTUP_RUNS:-30}"
keys="${KEYS:-1000}"
list_runs="${LIST_RUNS:-5}"
sizes="${LIST_SIZES:-1000 10000 100000 1000000}"

"$here/tools/deps.sh" strace time

if [ -n "${KMSETUP_BIN:-}" ]; then
  bin="$(realpath "$KMSETUP_BIN")"
else
  log="$(mktemp)"
  if ! { cmake -S "$here" -B "$here/build-bench" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF &&
         cmake --build "$here/build-bench" -j"$(nproc)" --target kmsetup; } > "$log" 2>&1; then
    cat "$log" >&2
    exit 1
  fi
  rm -f "$log"
  bin="$here/build-bench/kmsetup"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/kmsetup-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cc -O2 -Wall -Wextra -o "$work/ptydrive" "$bench/ptydrive.c" -lutil -lvterm
drive="$work/ptydrive"
export TERM=xterm-256color
for v in $(env | sed -n 's/^\(KMSETUP_DRIVE_[A-Za-z]\)=.*/\1/p'); do unset "$v"; done

crlf() { printf '%s\r\n' "$@"; }
entry='C:\LORD\KELMOOR\KELMOOR.EXE *'

# A host-game tree under $1 (drive C:): LORD with its list and news file,
# LORD/KELMOOR with the module's files and the installer.
make_host() {
  rm -rf "$1"
  mkdir -p "$1/LORD/KELMOOR"
  crlf 'C:\LORD\WOODS\WOODS.EXE *' '`@The Whispering Woods' > "$1/LORD/3RDPARTY.DAT"
  crlf '`2The realm is quiet this morning.' > "$1/LORD/LOGNOW.TXT"
  local m="$1/LORD/KELMOOR"
  crlf 'stand-in' > "$m/KELMOOR.EXE"
  crlf 'documentation stand-in' > "$m/KELMOOR.DOC"
  printf 'players\0\0\0' > "$m/BARPLYR.DAT"
  crlf 'chat log' > "$m/LOCCHAT.TXT"
  cp "$bin" "$m/KMSETUP.EXE"
}
# As after an install: the configuration names C:\LORD.
make_installed_host() {
  make_host "$1"
  crlf 'C:\LORD' 'SYSOPFIRST Ada' > "$1/LORD/KELMOOR/KELMOOR.CFG"
}
# Runs "$@" in the module folder of the host under $1, with $1 as drive C:.
in_module() {
  local root="$1"
  shift
  (cd "$root/LORD/KELMOOR" && KMSETUP_DRIVE_C="$root" "$@")
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
maxrss() { awk -F': ' '/Maximum resident set size/ {print $2}' "$1"; }
calls() { awk -v s="$2" '$NF == s {print $4; found = 1} END {if (!found) print 0}' "$1"; }

# 1. Start-up. The start screen's bytes are taken from the program itself.
echo "start-up ..." >&2
host="$work/start"
make_host "$host"
in_module "$host" "$drive" capture "$work/screen.bin" "$work/start_screen.inc" -- ./KMSETUP.EXE >/dev/null
cc -O2 -I"$work" -o "$work/minimal_start" "$bench/minimal_start.c"
out=$(in_module "$host" "$drive" startup "$startup_runs" "$work/screen.bin" ./KMSETUP.EXE "$work/minimal_start")
read -r start_prog start_min <<< "$out"
in_module "$host" "$drive" capture "$work/s.bin" "$work/s.inc" -- \
  strace -c -o "$work/strace-start.txt" ./KMSETUP.EXE >/dev/null

# 2. Bytes to the terminal.
echo "bytes ..." >&2
host="$work/bytes"
make_host "$host"
out=$(in_module "$host" "$drive" dialogue 'C:\LORD' Ada Lovelace 'The Analytical BBS' DOORSYS -- ./KMSETUP.EXE)
read -r sb ss db ds <<< "$out"

# 3. Key latency.
echo "key echo ..." >&2
host="$work/keys"
make_host "$host"
out=$(in_module "$host" "$drive" latency "$keys" -- ./KMSETUP.EXE)
read -r lp50 lp99 lc50 lc99 <<< "$out"

# 4. List rewrite. Lists of n lines, CR LF, the module's entry and its name
# line in the middle.
make_list() {
  awk -v n="$1" -v e="$entry" 'BEGIN {
    mid = int(n / 4) * 2
    for (i = 0; i < n; i += 2) {
      if (i == mid) { printf "%s\r\n`@Kelmoor Restaurant & Tavern\r\n", e; continue }
      printf "C:\\LORD\\MOD%d\\MOD%d.EXE *\r\n`@Module %d\r\n", i / 2, i / 2, i / 2
    }
  }' > "$2"
}
declare -A lt lm gt gm
largest=""
for n in $sizes; do
  echo "list rewrite, $n lines ..." >&2
  largest="$n"
  list="$work/list-$n.dat"
  make_list "$n" "$list"
  : > "$work/pt"; : > "$work/pm"; : > "$work/gt"; : > "$work/gm"
  for ((r = 0; r < list_runs; ++r)); do
    host="$work/list"
    make_installed_host "$host"
    cp "$list" "$host/LORD/3RDPARTY.DAT"
    sync  # every timed run starts with nothing left to write back
    in_module "$host" "$drive" uninstall -- /usr/bin/time -v -o "$work/time.txt" ./KMSETUP.EXE >> "$work/pt"
    maxrss "$work/time.txt" >> "$work/pm"
    left=$(wc -l < "$host/LORD/3RDPARTY.DAT")
    if [ "$left" -ne $((n - 2)) ] || grep -qF "$entry" "$host/LORD/3RDPARTY.DAT"; then
      echo "bench: the uninstall left $left of $n lines" >&2
      exit 1
    fi

    base="$work/base"
    rm -rf "$base" && mkdir -p "$base"
    cp "$list" "$base/3RDPARTY.DAT"
    sync
    (cd "$base" && "$drive" grepmv "$entry" 3RDPARTY.DAT) >> "$work/gt"
    cp "$list" "$base/3RDPARTY.DAT"
    (cd "$base" &&
     { /usr/bin/time -v -o "$work/g1.txt" grep -vxF "$entry" 3RDPARTY.DAT > new || true; } &&
     /usr/bin/time -v -o "$work/g2.txt" mv new 3RDPARTY.DAT)
    g1=$(maxrss "$work/g1.txt") g2=$(maxrss "$work/g2.txt")
    echo $((g1 > g2 ? g1 : g2)) >> "$work/gm"
  done
  lt[$n]=$(median < "$work/pt"); lm[$n]=$(median < "$work/pm")
  gt[$n]=$(median < "$work/gt"); gm[$n]=$(median < "$work/gm")
done
host="$work/list"
make_installed_host "$host"
cp "$work/list-$largest.dat" "$host/LORD/3RDPARTY.DAT"
in_module "$host" "$drive" uninstall -- strace -c -o "$work/strace-list.txt" ./KMSETUP.EXE >/dev/null

# The table.
verdict() { awk -v v="$1" -v limit="$2" 'BEGIN {print (v <= limit) ? "met" : "MISSED"}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
ms() { awk -v s="$1" 'BEGIN {printf "%.1f", s * 1000}'; }
row() { printf '| %-41s | %9s | %9s | %5s | %-7s | %-6s |\n' "$@"; }
echo
echo "kmsetup benchmarks: $(nproc) CPUs, $(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo), $(uname -sr)"
echo
row "Measure" "kmsetup" "baseline" "ratio" "target" "result"
row "---" "---:" "---:" "---:" "---" "---"
r=$(ratio "$start_prog" "$start_min")
row "1 Start-up, median of $startup_runs (us)" "$start_prog" "$start_min" "$r" "<= 1.5" "$(verdict "$r" 1.5)"
r=$(ratio "$sb" "$ss")
row "2 Bytes, start screen (bytes / chars)" "$sb" "$ss" "$r" "<= 2" "$(verdict "$r" 2)"
row "2 Bytes, install dialogue (bytes / chars)" "$db" "$ds" "$(ratio "$db" "$ds")" "-" "-"
r=$(ratio "$lp50" "$lc50")
row "3 Key echo, median of $keys (us)" "$lp50" "$lc50" "$r" "<= 2" "$(verdict "$r" 2)"
r=$(ratio "$lp99" "$lc99")
row "3 Key echo, 99th percentile (us)" "$lp99" "$lc99" "$r" "<= 2" "$(verdict "$r" 2)"
for n in $sizes; do
  r=$(ratio "${lt[$n]}" "${gt[$n]}")
  if [ "$n" = 1000000 ]; then target="<= 3"; res=$(verdict "$r" 3); else target="-"; res="-"; fi
  row "4 List of $n lines, median of $list_runs (ms)" "$(ms "${lt[$n]}")" "$(ms "${gt[$n]}")" "$r" "$target" "$res"
  row "4 List of $n lines, peak RSS (KiB)" "${lm[$n]}" "${gm[$n]}" "$(ratio "${lm[$n]}" "${gm[$n]}")" \
    "< 8192" "$( [ "${lm[$n]}" -lt 8192 ] && echo met || echo MISSED)"
done
echo
# Linear growth shows as a steady cost per added line.
growth=""
last=""
for n in $sizes; do
  [ -n "$last" ] && growth+="$(awk -v a="${lt[$n]}" -v b="${lt[$last]}" -v n="$n" -v m="$last" \
    'BEGIN {printf " %d->%d: %.0f ns;", m, n, (a - b) * 1e9 / (n - m)}')"
  last="$n"
done
echo "4 kmsetup's time per added line of the list:${growth%;}"
echo "4 kmsetup's peak RSS by size: $(for n in $sizes; do printf '%s ' "${lm[$n]}"; done)KiB"
echo "System calls (strace -c): start screen and q: $(calls "$work/strace-start.txt" write) write," \
  "$(calls "$work/strace-start.txt" total) in all; uninstall of $largest lines:" \
  "$(calls "$work/strace-list.txt" write) write, $(calls "$work/strace-list.txt" read) read," \
  "$(calls "$work/strace-list.txt" total) in all"

#!/usr/bin/env bash
# Benchmarks of kmsetup against plain baselines; prints one table.
#   1 start-up until the whole start screen stands on a pseudo-terminal,
#     against a minimal C program writing the same bytes in one write;
#   2 bytes sent to the terminal against the characters of the texts shown;
#   3 key echo latency at an answer prompt, against stty raw -echo; cat;
#   4 the uninstall's rewrite of 3RDPARTY.DAT at 10^3 to 10^6 lines, against
#     grep -vxF of the entry line plus mv: time and peak resident memory.
# Knobs: KMSETUP_BIN (binary to measure instead of building build-bench),
# STARTUP_RUNS (30), KEYS (400), LIST_RUNS (5), LIST_SIZES ("1000 10000 100000 1000000").
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bench="$here/bench"
startup_runs="${STARTUP_RUNS:-30}"
keys="${KEYS:-400}"
list_runs="${LIST_RUNS:-5}"
sizes="${LIST_SIZES:-1000 10000 100000 1000000}"

extra=(strace time)
"$here/tools/deps.sh" "${extra[@]}"

if [ -n "${KMSETUP_BIN:-}" ]; then
  bin="$(realpath "$KMSETUP_BIN")"
else
  cmake -S "$here" -B "$here/build-bench" -DCMAKE_BUILD_TYPE=Release -DKMSETUP_TESTS=OFF >/dev/null
  cmake --build "$here/build-bench" -j"$(nproc)" --target kmsetup >/dev/null
  bin="$here/build-bench/kmsetup"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/kmsetup-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cc -O2 -Wall -Wextra -o "$work/ptydrive" "$bench/ptydrive.c" -lutil -lvterm
drive="$work/ptydrive"

export TERM=xterm-256color
unset KMSETUP_DRIVE_A KMSETUP_DRIVE_B KMSETUP_DRIVE_D 2>/dev/null || true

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
# Runs "$@" in the module folder of the host under $1, with $1 as drive C:.
in_module() {
  local root="$1"
  shift
  (cd "$root/LORD/KELMOOR" && KMSETUP_DRIVE_C="$root" "$@")
}
median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
maxrss() { awk -F': ' '/Maximum resident set size/ {print $2}' "$1"; }

# 1. Start-up.
host="$work/start"
make_host "$host"
in_module "$host" "$drive" capture "$work/screen.bin" "$work/start_screen.inc" -- ./KMSETUP.EXE >/dev/null
cc -O2 -I"$work" -o "$work/minimal_start" "$bench/minimal_start.c"
read -r start_prog start_min < <(in_module "$host" "$drive" startup "$startup_runs" "$work/screen.bin" \
  ./KMSETUP.EXE "$work/minimal_start")

# 2. Bytes to the terminal.
host="$work/bytes"
make_host "$host"
read -r sb ss db ds < <(in_module "$host" "$drive" dialogue 'C:\LORD' Ada Lovelace 'The Analytical BBS' DOORSYS -- ./KMSETUP.EXE)

# 3. Key latency.
host="$work/keys"
make_host "$host"
read -r lp50 lp99 lc50 lc99 < <(in_module "$host" "$drive" latency "$keys" -- ./KMSETUP.EXE)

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
for n in $sizes; do
  list="$work/list-$n.dat"
  make_list "$n" "$list"
  : > "$work/pt" && : > "$work/pm" && : > "$work/gt" && : > "$work/gm"
  for ((r = 0; r < list_runs; ++r)); do
    host="$work/list"
    make_host "$host"
    cp "$list" "$host/LORD/3RDPARTY.DAT"
    crlf 'C:\LORD' SYSOPFIRST\ Ada > "$host/LORD/KELMOOR/KELMOOR.CFG"
    in_module "$host" "$drive" uninstall -- /usr/bin/time -v -o "$work/time.txt" ./KMSETUP.EXE >> "$work/pt"
    maxrss "$work/time.txt" >> "$work/pm"
    left=$(wc -l < "$host/LORD/3RDPARTY.DAT")
    if [ "$left" -ne $((n - 2)) ] || grep -qF "$entry" "$host/LORD/3RDPARTY.DAT"; then
      echo "bench: the uninstall left $left lines of $n" >&2
      exit 1
    fi

    base="$work/base"
    rm -rf "$base" && mkdir -p "$base"
    cp "$list" "$base/3RDPARTY.DAT"
    (cd "$base" && "$drive" grepmv "$entry" 3RDPARTY.DAT) >> "$work/gt"
    cp "$list" "$base/3RDPARTY.DAT"
    (cd "$base" && /usr/bin/time -v -o "$work/g1.txt" grep -vxF "$entry" 3RDPARTY.DAT > new || true
     /usr/bin/time -v -o "$work/g2.txt" mv new 3RDPARTY.DAT)
    echo $(( $(maxrss "$work/g1.txt") > $(maxrss "$work/g2.txt") ? $(maxrss "$work/g1.txt") : $(maxrss "$work/g2.txt") )) >> "$work/gm"
  done
  lt[$n]=$(median < "$work/pt"); lm[$n]=$(median < "$work/pm")
  gt[$n]=$(median < "$work/gt"); gm[$n]=$(median < "$work/gm")
done

# The table.
verdict() { awk -v v="$1" -v limit="$2" 'BEGIN {print (v <= limit) ? "met" : "MISSED"}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
row() { printf '| %-34s | %14s | %14s | %6s | %-14s | %-6s |\n' "$@"; }
echo
echo "kmsetup benchmarks, $(nproc) CPUs, $(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)"
echo
row "Measure" "kmsetup" "baseline" "ratio" "target" "result"
row "---" "---" "---" "---" "---" "---"
r=$(ratio "$start_prog" "$start_min")
row "Start-up, median of $startup_runs (us)" "$start_prog" "$start_min" "$r" "<= 1.5" "$(verdict "$r" 1.5)"
r=$(ratio "$sb" "$ss")
row "Bytes, start screen / shown chars" "$sb" "$ss" "$r" "<= 2" "$(verdict "$r" 2)"
row "Bytes, install dialogue / shown" "$db" "$ds" "$(ratio "$db" "$ds")" "-" "-"
r=$(ratio "$lp50" "$lc50")
row "Key echo, median of $keys (us)" "$lp50" "$lc50" "$r" "<= 2" "$(verdict "$r" 2)"
r=$(ratio "$lp99" "$lc99")
row "Key echo, 99th percentile (us)" "$lp99" "$lc99" "$r" "<= 2" "$(verdict "$r" 2)"
prev=""
for n in $sizes; do
  ms=$(awk -v s="${lt[$n]}" 'BEGIN {printf "%.2f", s * 1000}')
  gms=$(awk -v s="${gt[$n]}" 'BEGIN {printf "%.2f", s * 1000}')
  r=$(ratio "${lt[$n]}" "${gt[$n]}")
  if [ "$n" = 1000000 ]; then target="<= 3"; res=$(verdict "$r" 3); else target="-"; res="-"; fi
  row "List $n lines, median time (ms)" "$ms" "$gms" "$r" "$target" "$res"
  kib=8192
  row "List $n lines, peak RSS (KiB)" "${lm[$n]}" "${gm[$n]}" "$(ratio "${lm[$n]}" "${gm[$n]}")" "< 8192 KiB" \
    "$( [ "${lm[$n]}" -lt $kib ] && echo met || echo MISSED)"
  prev="$n"
done
echo
growth=""
last=""
for n in $sizes; do
  [ -n "$last" ] && growth+="$(printf ' %sx lines: %.1fx time;' "$(( n / last ))" "$(awk -v a="${lt[$n]}" -v b="${lt[$last]}" 'BEGIN {print a / b}')")"
  last="$n"
done
echo "kmsetup's list time growth:$growth peak RSS $(for n in $sizes; do printf '%s ' "${lm[$n]}"; done)KiB"

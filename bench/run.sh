#!/usr/bin/env bash
# Benchmarks of kmsetup against plain baselines; prints one table and exits
# with 1 when a goal is missed.
#   1 start-up: from exec until the whole start screen stands on a
#     pseudo-terminal, against bench/minimal_start.c writing the same bytes
#     in one write, the two in alternation;
#   2 bytes sent to the terminal for the start screen and for a whole install
#     dialogue, against the characters of the texts shown;
#   3 key echo latency at an answer prompt, against sh -c 'stty raw -echo; cat'
#     on the same kind of pseudo-terminal, one key to each in turn;
#   4 the scripted uninstall and install on a 3RDPARTY.DAT of 10^6 and 10^7
#     lines of about 40 bytes (bench/make_list.awk), on ext4 (the work tree)
#     and on tmpfs, against their copy floors (bench/copy_floor.c: the list's
#     bytes, and for the install the entry after them, copied beside the list
#     in 1 MiB blocks, flushed, renamed over it, the folder flushed), and the
#     uninstall against grep -vxF and sed -i with the same flushes;
#   5 the scripted uninstall of a list of 100 lines against a C program doing
#     the whole uninstall's file work (bench/uninstall_floor.c), and against
#     one that also takes kmsetup's safety steps (held folders, locks, the
#     confinement, files opened through held handles, the listings of the
#     folders, the log; bench/safe_uninstall_floor.c), and the system calls
#     of all three (strace -c -f);
#   6 peak resident memory of an uninstall of a list with one 50 MB line and
#     of one with LF-only line ends (one line by the DOS reading rules).
# Every run of 4-6 is timed from fork to exit by bench/forktime.c (peak
# resident memory from wait4) on a fresh copy of its input, just before which
# the previous run's output is removed and synced; a ratio is taken within
# each round, between runs made next to each other, and min/median/max of the
# ratios are shown (the goal is met by the median). Every list left is
# compared byte for byte with the list expected.
# Usage: bench/run.sh [--quick]   (--quick or BENCH_QUICK=1: a smoke test with
# few rounds and small lists; its figures are no measurement)
# Knobs (environment): KMSETUP_BIN (a kmsetup to measure instead of a Release
# build in build-bench), STARTUP_RUNS (30), KEYS (1000), LIST_RUNS (5),
# LIST_SIZES ("1000000 10000000"), SMALL_RUNS (30), SMALL_LINES (100),
# LIST_PLACES (folders to measure 4-6 in; the work folder's build-bench and
# a folder in /dev/shm).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bench="$here/bench"
quick="${BENCH_QUICK:-0}"
for arg in "$@"; do
  case "$arg" in
    --quick) quick=1 ;;
    *) echo "usage: bench/run.sh [--quick]" >&2; exit 2 ;;
  esac
done
if [ "$quick" = 1 ]; then
  startup_runs="${STARTUP_RUNS:-5}" keys="${KEYS:-100}" list_runs="${LIST_RUNS:-2}"
  sizes="${LIST_SIZES:-100000}" small_runs="${SMALL_RUNS:-5}"
else
  startup_runs="${STARTUP_RUNS:-30}" keys="${KEYS:-1000}" list_runs="${LIST_RUNS:-5}"
  sizes="${LIST_SIZES:-1000000 10000000}" small_runs="${SMALL_RUNS:-30}"
fi
small_lines="${SMALL_LINES:-100}"

"$here/tools/deps.sh" strace

if [ -n "${KMSETUP_BIN:-}" ]; then
  bin="$(realpath "$KMSETUP_BIN")"
else
  log="$(mktemp)"
  if ! { cmake -S "$here" -B "$here/build-bench" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF &&
         cmake --build "$here/build-bench" -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target kmsetup; } > "$log" 2>&1; then
    cat "$log" >&2
    exit 1
  fi
  rm -f "$log"
  bin="$here/build-bench/kmsetup"
fi

load_start="$(cut -d' ' -f1-3 /proc/loadavg)"
work="$(mktemp -d "${TMPDIR:-/tmp}/kmsetup-bench.XXXXXX")"
if [ -n "${LIST_PLACES:-}" ]; then
  places=()
  for p in $LIST_PLACES; do places+=("$(mkdir -p "$p" && mktemp -d "$p/kmsetup-bench.XXXXXX")"); done
else
  places=("$(mkdir -p "$here/build-bench" && mktemp -d "$here/build-bench/lists.XXXXXX")"
          "$(mktemp -d /dev/shm/kmsetup-bench.XXXXXX)")
fi
trap 'rm -rf "$work" "${places[@]}"' EXIT
c++ -std=c++20 -O2 -Wall -Wextra -I"$here/tests" -o "$work/ptydrive" "$bench/ptydrive.cpp" \
  "$here/tests/support/pty.cpp" -lutil -lvterm
for c in forktime copy_floor uninstall_floor safe_uninstall_floor; do
  cc -O2 -Wall -Wextra -o "$work/$c" "$bench/$c.c"
done
drive="$work/ptydrive"
export TERM=xterm-256color
for v in $(env | sed -n 's/^\(KMSETUP_DRIVE_[A-Za-z]\)=.*/\1/p'); do unset "$v"; done

die() { echo "bench: $*" >&2; exit 1; }
crlf() { printf '%s\r\n' "$@"; }
entry='C:\LORD\KELMOOR\KELMOOR.EXE *'
name_line='`@Kelmoor Restaurant & Tavern'
printf -v entry_lines '%s\r\n' "$entry" "$name_line"
install_args=(install --lord-dir 'C:\LORD' --sysop-first Ada --sysop-last Lovelace
              --bbs-name 'The Analytical BBS' --bbs-type DOORSYS)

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
most() { sort -g | tail -n 1; }
# "min median max" of the ratios of the lines of file $1 to those of $2.
ratios() {
  paste "$1" "$2" | awk '{print $1 / $2}' | sort -g |
    awk '{v[NR] = $1} END {printf "%.3f %.3f %.3f\n", v[1], (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[NR]}'
}
calls() { awk -v s="$2" '$NF == s {print $4; found = 1} END {if (!found) print 0}' "$1"; }

# 1. Start-up. The start screen's bytes are taken from the program itself.
echo "start-up ..." >&2
host="$work/start"
make_host "$host"
in_module "$host" "$drive" capture "$work/screen.bin" "$work/start_screen.inc" -- ./KMSETUP.EXE >/dev/null
cc -O2 -I"$work" -o "$work/minimal_start" "$bench/minimal_start.c"
out=$(in_module "$host" "$drive" startup "$startup_runs" "$work/screen.bin" ./KMSETUP.EXE "$work/minimal_start")
read -r start_prog start_min start_rmin start_rmed start_rmax <<< "$out"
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
read -r lp50 lp99 lc50 lc99 key_rmin key_rmed key_rmax <<< "$out"

# make_list N FILE [1]: a list of N lines of about 40 bytes, the module's
# entry in the middle (left out with 1).
make_list() { awk -v n="$1" -v keep="${3:-0}" -f "$bench/make_list.awk" > "$2"; }
fs_of() { df --output=fstype "$1" | tail -n 1; }
same_bytes() {
  cmp -s "$1" "$2" || die "$3 left a list that differs from the one expected"
}

# Runs take turns in two folders of $d: each run's input is made in one while
# the previous run's output is still in the other, which is removed and
# synced just before the run (on this VM memory freed long before is slow to
# touch again, and nothing is left to write back).
slot=0
next_run() {
  slot=$((1 - slot))
  run="$d/s$slot"
  rm -rf "$run" && mkdir -p "$run"
}
free_previous() {
  rm -rf "$d/s$((1 - slot))"
  sync
}
# timed NAME ROOT DIR PROG [ARGS]: one run of PROG in DIR with ROOT as drive
# C:, fork to exit; its seconds go to $d/t.NAME, its peak RSS to $d/m.NAME.
timed() {
  local name="$1" root="$2" dir="$3" got
  shift 3
  got=$(cd "$dir" && KMSETUP_DRIVE_C="$root" "$work/forktime" -o "$work/out.txt" "$@") ||
    { cat "$work/out.txt" >&2; die "$name failed"; }
  echo "${got% *}" >> "$d/t.$name"
  echo "${got#* }" >> "$d/m.$name"
}
# The contenders, each given list $1 and the list expected after it, $2.
run_uninstall() {
  next_run
  make_installed_host "$run/host"
  cp "$1" "$run/host/LORD/3RDPARTY.DAT"
  free_previous
  timed uninstall "$run/host" "$run/host/LORD/KELMOOR" ./KMSETUP.EXE uninstall
  grep -q "Done, although" "$work/out.txt" || die "the uninstall did not say it was done"
  [ ! -e "$run/host/LORD/KELMOOR" ] || die "the uninstall left the module folder"
  same_bytes "$2" "$run/host/LORD/3RDPARTY.DAT" "the uninstall"
}
run_install() {
  next_run
  make_host "$run/host"
  cp "$1" "$run/host/LORD/3RDPARTY.DAT"
  free_previous
  timed install "$run/host" "$run/host/LORD/KELMOOR" ./KMSETUP.EXE "${install_args[@]}"
  [ -s "$run/host/LORD/KELMOOR/KELMOOR.CFG" ] || die "the install wrote no KELMOOR.CFG"
  same_bytes "$2" "$run/host/LORD/3RDPARTY.DAT" "the install"
}
# The floors: the copy of the list (the uninstall's; it leaves the list as it
# was), the copy with the entry after it (the install's), the whole uninstall.
run_floor() {
  next_run
  cp "$1" "$run/3RDPARTY.DAT"
  free_previous
  timed floor "$run" "$run" "$work/copy_floor" 3RDPARTY.DAT
  same_bytes "$1" "$run/3RDPARTY.DAT" "the copy floor"
}
run_install_floor() {
  next_run
  cp "$1" "$run/3RDPARTY.DAT"
  free_previous
  timed install_floor "$run" "$run" "$work/copy_floor" 3RDPARTY.DAT "$entry_lines"
  same_bytes "$2" "$run/3RDPARTY.DAT" "the install's copy floor"
}
run_uninstall_floor() {
  next_run
  make_installed_host "$run/host"
  cp "$1" "$run/host/LORD/3RDPARTY.DAT"
  free_previous
  timed uninstall_floor "$run/host" "$run/host/LORD/KELMOOR" "$work/uninstall_floor"
  [ ! -e "$run/host/LORD/KELMOOR" ] || die "uninstall_floor left the module folder"
  same_bytes "$2" "$run/host/LORD/3RDPARTY.DAT" "uninstall_floor"
}
run_safe_uninstall_floor() {
  next_run
  make_installed_host "$run/host"
  cp "$1" "$run/host/LORD/3RDPARTY.DAT"
  free_previous
  timed safe_uninstall_floor "$run/host" "$run/host/LORD/KELMOOR" "$work/safe_uninstall_floor"
  [ ! -e "$run/host/LORD/KELMOOR" ] || die "safe_uninstall_floor left the module folder"
  same_bytes "$2" "$run/host/LORD/3RDPARTY.DAT" "safe_uninstall_floor"
}
run_grep() {
  next_run
  cp "$1" "$run/3RDPARTY.DAT"
  free_previous
  timed grep "$run" "$run" sh -c 'grep -vxF -e "$1" -e "$2" 3RDPARTY.DAT > new &&
     sync new && mv new 3RDPARTY.DAT && sync .' grep "$entry"$'\r' "$name_line"$'\r'
  same_bytes "$2" "$run/3RDPARTY.DAT" grep
}
run_sed() {
  next_run
  cp "$1" "$run/3RDPARTY.DAT"
  free_previous
  timed sed "$run" "$run" sh -c 'sed -i "$1" 3RDPARTY.DAT && sync 3RDPARTY.DAT && sync .' \
    sed '/^C:\\LORD\\KELMOOR\\KELMOOR\.EXE \*\r$/{N;d}'
  same_bytes "$2" "$run/3RDPARTY.DAT" "sed -i"
}
# pair A B LIST_A WANT_A [LIST_B WANT_B]: A and B next to each other, the
# first of the two in turn from round to round ($r).
pair() {
  local a="$1" b="$2" la="$3" wa="$4" lb="${5:-$3}" wb="${6:-$4}"
  if ((r % 2 == 0)); then "run_$a" "$la" "$wa"; "run_$b" "$lb" "$wb"
  else "run_$b" "$lb" "$wb"; "run_$a" "$la" "$wa"; fi
}
# trio A B C LIST WANT: A between B and C, which change places from round
# to round, so that A is next to each of them in every round.
trio() {
  if ((r % 2 == 0)); then "run_$2" "$4" "$5"; "run_$1" "$4" "$5"; "run_$3" "$4" "$5"
  else "run_$3" "$4" "$5"; "run_$1" "$4" "$5"; "run_$2" "$4" "$5"; fi
}

# 4. The list rewrite at the large sizes, 5. a small list's uninstall.
declare -A res fsname
for place in "${places[@]}"; do
  fs=$(fs_of "$place")
  fsname[$place]="$fs"
  for n in $sizes "small"; do
    if [ "$n" = small ]; then n="$small_lines" rounds="$small_runs"; else rounds="$list_runs"; fi
    echo "lists of $n lines, $fs ..." >&2
    list="$place/list-$n.dat" want="$place/want-$n.dat" added="$place/added-$n.dat"
    d="$place/runs-$n"
    make_list "$n" "$list"
    make_list "$n" "$want" 1
    { cat "$want"; printf '%s' "$entry_lines"; } > "$added"
    rm -rf "$d" && mkdir -p "$d"
    for ((r = 0; r < rounds; ++r)); do
      if [ "$n" = "$small_lines" ]; then
        trio uninstall uninstall_floor safe_uninstall_floor "$list" "$want"
      else
        pair uninstall floor "$list" "$want" "$list" "$list"
        pair install install_floor "$want" "$added"
        pair grep sed "$list" "$want"
      fi
    done
    for f in "$d"/t.*; do
      c="${f##*/t.}"
      res[$place,$n,t$c]=$(median < "$f")
      res[$place,$n,m$c]=$(most < "$d/m.$c")
    done
    if [ "$n" = "$small_lines" ]; then
      res[$place,$n,runinstall]=$(ratios "$d/t.uninstall" "$d/t.uninstall_floor")
      res[$place,$n,rsafe]=$(ratios "$d/t.uninstall" "$d/t.safe_uninstall_floor")
    else
      res[$place,$n,runinstall]=$(ratios "$d/t.uninstall" "$d/t.floor")
      res[$place,$n,rinstall]=$(ratios "$d/t.install" "$d/t.install_floor")
      res[$place,$n,rgrep]=$(ratios "$d/t.uninstall" "$d/t.grep")
      res[$place,$n,rsed]=$(ratios "$d/t.uninstall" "$d/t.sed")
    fi
    rm -rf "$list" "$want" "$added" "$d"
  done
done

# System calls: the uninstall of the small list by kmsetup and by the two
# floors, and kmsetup's of the largest list, each counted whole
# (strace -c -f), on the first place.
echo "system calls ..." >&2
d="${places[0]}/strace"
mkdir -p "$d"
largest="${sizes##* }"
make_list "$small_lines" "$d/small.dat"
make_list "$largest" "$d/large.dat"
count_calls() {  # count_calls OUT LIST PROG [ARGS]
  local o="$1" l="$2"
  shift 2
  make_installed_host "$d/host"
  cp "$l" "$d/host/LORD/3RDPARTY.DAT"
  in_module "$d/host" strace -c -f -o "$o" "$@" > /dev/null < /dev/null
  rm -rf "$d/host"
}
count_calls "$work/strace-small.txt" "$d/small.dat" ./KMSETUP.EXE uninstall
count_calls "$work/strace-floor.txt" "$d/small.dat" "$work/uninstall_floor"
count_calls "$work/strace-safe.txt" "$d/small.dat" "$work/safe_uninstall_floor"
count_calls "$work/strace-large.txt" "$d/large.dat" ./KMSETUP.EXE uninstall
rm -rf "$d"

# 6. Memory for lists of long lines: one line of 50 MB amid a short list,
# and 10^6 lines ended by LF alone, which read as one line (the entry in it
# goes unrecognised, and the line gets its CR LF).
for place in "${places[@]}"; do
  echo "long lines, ${fsname[$place]} ..." >&2
  long="$place/long.dat" want="$place/want.dat" d="$place/runs-long"
  mkdir -p "$d"
  { crlf 'C:\LORD\WOODS\WOODS.EXE *' '`@The Whispering Woods'
    head -c 50000000 /dev/zero | tr '\0' 'w'; printf '\r\n'
    crlf "$entry" "$name_line" 'C:\LORD\LAST\LAST.EXE *' '`@The last one'; } > "$long"
  { crlf 'C:\LORD\WOODS\WOODS.EXE *' '`@The Whispering Woods'
    head -c 50000000 /dev/zero | tr '\0' 'w'; printf '\r\n'
    crlf 'C:\LORD\LAST\LAST.EXE *' '`@The last one'; } > "$want"
  run_uninstall "$long" "$want"
  res[$place,long]=$(tail -n 1 "$d/m.uninstall")
  make_list 1000000 "$long"
  tr -d '\r' < "$long" > "$want" && mv "$want" "$long"
  { cat "$long"; printf '\r\n'; } > "$want"
  run_uninstall "$long" "$want"
  res[$place,lf]=$(tail -n 1 "$d/m.uninstall")
  rm -rf "$long" "$want" "$d"
done

# The table. A row whose result is "missed" makes the run fail.
missed=0
verdict() { awk -v v="$1" -v limit="$2" 'BEGIN {print (v <= limit) ? "met" : "missed"}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
ms() { awk -v s="$1" 'BEGIN {printf "%.1f", s * 1000}'; }
power() { if [[ $1 =~ ^10+$ ]]; then echo "10^$((${#1} - 1))"; else echo "$1"; fi; }
row() {
  printf '| %-52s | %9s | %9s | %6s | %6s | %6s | %-7s | %-6s |\n' "$@"
  [ "$8" != missed ] || missed=1
}
# ratio_row WHAT KMSETUP BASELINE "MIN MEDIAN MAX" LIMIT: a paired measure.
ratio_row() {
  local lo mid hi
  read -r lo mid hi <<< "$4"
  if [ -n "$5" ]; then
    row "$1" "$2" "$3" "$lo" "$mid" "$hi" "<= $5" "$(verdict "$mid" "$5")"
  else
    row "$1" "$2" "$3" "$lo" "$mid" "$hi" "-" "-"
  fi
}
rss_row() { row "$1" "$2" "$3" "-" "-" "-" "< 4096" "$(verdict "$2" 4095)"; }
echo
echo "kmsetup benchmarks: $(nproc) CPUs, $(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)," \
  "$(uname -sr); load average $load_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end" \
  "$([ "$quick" = 1 ] && echo "(--quick: a smoke test, no measurement)")"
echo
row "Measure" "kmsetup" "baseline" "min" "ratio" "max" "target" "result"
row "---" "---:" "---:" "---:" "---:" "---:" "---" "---"
ratio_row "1 Start-up, median of $startup_runs (us)" "$start_prog" "$start_min" \
  "$start_rmin $start_rmed $start_rmax" 1.5
r=$(ratio "$sb" "$ss")
row "2 Bytes, start screen (bytes / chars)" "$sb" "$ss" "-" "$r" "-" "<= 2" "$(verdict "$r" 2)"
row "2 Bytes, install dialogue (bytes / chars)" "$db" "$ds" "-" "$(ratio "$db" "$ds")" "-" "-" "-"
ratio_row "3 Key echo, median of $keys (us)" "$lp50" "$lc50" "$key_rmin $key_rmed $key_rmax" 2
r=$(ratio "$lp99" "$lc99")
row "3 Key echo, 99th percentile (us)" "$lp99" "$lc99" "-" "$r" "-" "<= 2" "$(verdict "$r" 2)"
for place in "${places[@]}"; do
  fs="${fsname[$place]}"
  for n in $sizes; do
    k="$(ms "${res[$place,$n,tuninstall]}")"
    what="4 $(power "$n") lines, $fs (ms)"
    ratio_row "$what: uninstall / copy floor" "$k" "$(ms "${res[$place,$n,tfloor]}")" \
      "${res[$place,$n,runinstall]}" 1.1
    ratio_row "$what: install / copy floor" "$(ms "${res[$place,$n,tinstall]}")" \
      "$(ms "${res[$place,$n,tinstall_floor]}")" "${res[$place,$n,rinstall]}" 1.1
    ratio_row "$what: uninstall / grep -vxF" "$k" "$(ms "${res[$place,$n,tgrep]}")" "${res[$place,$n,rgrep]}" ""
    ratio_row "$what: uninstall / sed -i" "$k" "$(ms "${res[$place,$n,tsed]}")" "${res[$place,$n,rsed]}" ""
    rss_row "4 $(power "$n") lines, $fs, peak RSS (KiB): uninstall" "${res[$place,$n,muninstall]}" \
      "${res[$place,$n,mfloor]}"
    rss_row "4 $(power "$n") lines, $fs, peak RSS (KiB): install" "${res[$place,$n,minstall]}" \
      "${res[$place,$n,minstall_floor]}"
  done
done
for place in "${places[@]}"; do
  fs="${fsname[$place]}" n="$small_lines"
  ratio_row "5 $n lines, $fs (us): uninstall / uninstall_floor" \
    "$(awk -v s="${res[$place,$n,tuninstall]}" 'BEGIN {printf "%.0f", s * 1e6}')" \
    "$(awk -v s="${res[$place,$n,tuninstall_floor]}" 'BEGIN {printf "%.0f", s * 1e6}')" \
    "${res[$place,$n,runinstall]}" 1.1
  # The same steps in C: what kmsetup costs beyond the work it has to do.
  ratio_row "5 $n lines, $fs (us): uninstall / safe_uninstall_floor" \
    "$(awk -v s="${res[$place,$n,tuninstall]}" 'BEGIN {printf "%.0f", s * 1e6}')" \
    "$(awk -v s="${res[$place,$n,tsafe_uninstall_floor]}" 'BEGIN {printf "%.0f", s * 1e6}')" \
    "${res[$place,$n,rsafe]}" ""
  rss_row "5 $n lines, $fs, peak RSS (KiB): uninstall" "${res[$place,$n,muninstall]}" \
    "${res[$place,$n,muninstall_floor]}"
done
ck=$(calls "$work/strace-small.txt" total) cf=$(calls "$work/strace-floor.txt" total)
r=$(ratio "$ck" "$cf")
row "5 $small_lines lines, system calls (strace -c -f)" "$ck" "$cf" "-" "$r" "-" "<= 2" "$(verdict "$r" 2)"
cs=$(calls "$work/strace-safe.txt" total)
row "5 $small_lines lines, system calls, safe_uninstall_floor" "$ck" "$cs" "-" "$(ratio "$ck" "$cs")" "-" "-" "-"
for place in "${places[@]}"; do
  fs="${fsname[$place]}"
  rss_row "6 One 50 MB line, $fs, peak RSS (KiB)" "${res[$place,long]}" "-"
  rss_row "6 LF-only list of 10^6 lines, $fs, peak RSS (KiB)" "${res[$place,lf]}" "-"
done
echo
echo "Times are medians of $list_runs rounds in 4 and of $small_runs in 5, fork to exit; the ratios are taken"
echo "within each round (min, median, max); a baseline's peak RSS is the most of its runs, as kmsetup's."
echo "Time per line of the uninstall (copy floor):"
for place in "${places[@]}"; do
  per=""
  for n in $sizes; do
    per+="$(awk -v t="${res[$place,$n,tuninstall]}" -v f="${res[$place,$n,tfloor]}" -v n="$n" -v p="$(power "$n")" \
      'BEGIN {printf " %s: %.1f ns (%.1f);", p, t * 1e9 / n, f * 1e9 / n}')"
  done
  echo "  ${fsname[$place]}:${per%;}"
done
echo "System calls (strace -c): start screen and q: $(calls "$work/strace-start.txt" write) write," \
  "$(calls "$work/strace-start.txt" total) in all; uninstall of $largest lines:" \
  "$(calls "$work/strace-large.txt" write) write, $(calls "$work/strace-large.txt" read) read," \
  "$(calls "$work/strace-large.txt" fsync) fsync, $(calls "$work/strace-large.txt" total) in all"
echo "System calls of an uninstall of $small_lines lines, kmsetup, uninstall_floor and safe_uninstall_floor (strace -c -f):"
awk 'FNR == 1 {f++} $1 ~ /^[0-9.]+$/ && $NF != "total" {n[$NF, f] = $4; names[$NF]}
     END {for (s in names) printf "%d %d %d %s\n", n[s, 1], n[s, 2], n[s, 3], s}' \
  "$work/strace-small.txt" "$work/strace-floor.txt" "$work/strace-safe.txt" | sort -k1,1nr -k4 |
  awk '{printf "  %-24s %5d %5d %5d\n", $4, $1, $2, $3}'
exit "$missed"

#!/usr/bin/env bash
# Benchmarks of kmsetup against plain baselines; prints one table.
#   1 start-up: from exec until the whole start screen stands on a
#     pseudo-terminal, against bench/minimal_start.c writing the same bytes
#     in one write; medians, the two taken in alternation;
#   2 bytes sent to the terminal for the start screen and for a whole install
#     dialogue, against the characters of the texts shown;
#   3 key echo latency at an answer prompt, against sh -c 'stty raw -echo; cat'
#     on the same kind of pseudo-terminal, median and 99th percentile;
#   4 the uninstall's rewrite of 3RDPARTY.DAT at 10^6 and 10^7 lines (the
#     module's entry in the middle), on ext4 (the work folder) and on tmpfs,
#     against the copy floor (bench/copy_floor.c: the same bytes copied beside
#     the list, flushed, renamed over it, the directory flushed, as kmsetup
#     flushes), grep -vxF of both lines of the entry and sed -i, each with the
#     same flushes: medians of alternating rounds, peak resident memory, and
#     every result compared byte for byte with the list expected;
#   5 peak resident memory of an uninstall of a list with one 50 MB line and
#     of one with LF-only line ends (one line by the DOS reading rules).
# Then the system calls behind 1 and 4, counted with strace -c.
# Knobs (environment): KMSETUP_BIN (a kmsetup to measure instead of a Release
# build in build-bench), STARTUP_RUNS (30), KEYS (1000), LIST_RUNS (5),
# LIST_SIZES ("1000000 10000000"), LIST_PLACES (folders to measure the list
# rewrite in; the work folder's build-bench and a folder in /dev/shm).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bench="$here/bench"
startup_runs="${STARTUP_RUNS:-30}"
keys="${KEYS:-1000}"
list_runs="${LIST_RUNS:-5}"
sizes="${LIST_SIZES:-1000000 10000000}"

"$here/tools/deps.sh" strace time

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
cc -O2 -Wall -Wextra -o "$work/copy_floor" "$bench/copy_floor.c"
drive="$work/ptydrive"
export TERM=xterm-256color
for v in $(env | sed -n 's/^\(KMSETUP_DRIVE_[A-Za-z]\)=.*/\1/p'); do unset "$v"; done

crlf() { printf '%s\r\n' "$@"; }
entry='C:\LORD\KELMOOR\KELMOOR.EXE *'
name_line='`@Kelmoor Restaurant & Tavern'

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
# line in the middle; with keep=1 the entry is left out (what an uninstall
# must leave).
make_list() {
  awk -v n="$1" -v e="$entry" -v name="$name_line" -v keep="${3:-0}" 'BEGIN {
    mid = int(n / 4) * 2
    for (i = 0; i < n; i += 2) {
      if (i == mid) { if (!keep) printf "%s\r\n%s\r\n", e, name; continue }
      printf "C:\\LORD\\MOD%d\\MOD%d.EXE *\r\n`@Module %d\r\n", i / 2, i / 2, i / 2
    }
  }' > "$2"
}
fs_of() { df --output=fstype "$1" | tail -n 1; }
same_bytes() {
  cmp -s "$1" "$2" || { echo "bench: $3 left a list that differs from the one expected" >&2; exit 1; }
}
# The contenders, each on a fresh copy of list $1 (expected result $2) under
# folder $3, adding its seconds to $3/t.NAME and its peak RSS to $3/m.NAME.
run_kmsetup() {
  local host="$3/host"
  make_installed_host "$host"
  cp "$1" "$host/LORD/3RDPARTY.DAT"
  sync  # every timed run starts with nothing left to write back
  in_module "$host" "$drive" uninstall -- /usr/bin/time -v -o "$3/time.txt" ./KMSETUP.EXE >> "$3/t.kmsetup"
  maxrss "$3/time.txt" >> "$3/m.kmsetup"
  same_bytes "$2" "$host/LORD/3RDPARTY.DAT" kmsetup
}
fresh_base() {
  rm -rf "$2/base" && mkdir -p "$2/base"
  cp "$1" "$2/base/3RDPARTY.DAT"
  sync
}
# The baselines are timed from outside, fork to exit, as whole commands; the
# copy floor also notes its own time, from opening the list to the last flush.
run_floor() {
  fresh_base "$1" "$3"
  local t m
  read -r t m < <("$drive" timed -- "$work/copy_floor" "$3/base/3RDPARTY.DAT" "$3/i.floor")
  echo "$t" >> "$3/t.floor"
  echo "$m" >> "$3/m.floor"
  same_bytes "$1" "$3/base/3RDPARTY.DAT" "the copy floor"
}
run_grep() {
  fresh_base "$1" "$3"
  (cd "$3/base" && "$drive" timed -- sh -c 'grep -vxF -e "$1" -e "$2" 3RDPARTY.DAT > new &&
     sync new && mv new 3RDPARTY.DAT && sync .' grep "$entry"$'\r' "$name_line"$'\r') |
    awk '{print $1}' >> "$3/t.grep"
  same_bytes "$2" "$3/base/3RDPARTY.DAT" grep
}
run_sed() {
  fresh_base "$1" "$3"
  (cd "$3/base" && "$drive" timed -- sh -c 'sed -i "$1" 3RDPARTY.DAT && sync 3RDPARTY.DAT && sync .' \
     sed '/^C:\\LORD\\KELMOOR\\KELMOOR\.EXE \*\r$/{N;d}') | awk '{print $1}' >> "$3/t.sed"
  same_bytes "$2" "$3/base/3RDPARTY.DAT" "sed -i"
}
contenders=(kmsetup floor grep sed)
declare -A lt fsname
largest=""
for place in "${places[@]}"; do
  fs=$(fs_of "$place")
  fsname[$place]="$fs"
  for n in $sizes; do
    echo "list rewrite, $n lines, $fs ..." >&2
    largest="$n"
    list="$place/list-$n.dat" want="$place/want-$n.dat" d="$place/runs-$n"
    make_list "$n" "$list"
    make_list "$n" "$want" 1
    rm -rf "$d" && mkdir -p "$d"
    for c in "${contenders[@]}"; do : > "$d/t.$c"; : > "$d/m.$c"; done
    : > "$d/i.floor"
    for ((r = 0; r < list_runs; ++r)); do
      # Each round starts with the next contender, so none always goes first.
      for ((k = 0; k < ${#contenders[@]}; ++k)); do
        c="${contenders[$(((r + k) % ${#contenders[@]}))]}"
        "run_$c" "$list" "$want" "$d"
      done
    done
    for c in "${contenders[@]}"; do
      lt[$place,$n,$c]=$(median < "$d/t.$c")
      [ -s "$d/m.$c" ] && lt[$place,$n,m$c]=$(median < "$d/m.$c")
    done
    lt[$place,$n,inside]=$(median < "$d/i.floor")
    rm -f "$list" "$want"
    rm -rf "$d"
  done
done
# strace -c of the uninstall of the largest list, on the first place.
host="$work/list"
make_list "$largest" "$work/list.dat"
make_installed_host "$host"
mv "$work/list.dat" "$host/LORD/3RDPARTY.DAT"
in_module "$host" "$drive" uninstall -- strace -c -o "$work/strace-list.txt" ./KMSETUP.EXE >/dev/null
rm -rf "$host"

# 5. Memory for lists of long lines: one line of 50 MB amid a short list,
# and 10^6 lines ended by LF alone, which read as one line (the entry in it
# goes unrecognised, and the line gets its CR LF).
declare -A mem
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
  : > "$d/m.kmsetup"
  run_kmsetup "$long" "$want" "$d"
  mem[$place,long]=$(cat "$d/m.kmsetup")
  make_list 1000000 "$long"
  tr -d '\r' < "$long" > "$want" && mv "$want" "$long"
  { cat "$long"; printf '\r\n'; } > "$want"
  : > "$d/m.kmsetup"
  run_kmsetup "$long" "$want" "$d"
  mem[$place,lf]=$(cat "$d/m.kmsetup")
  rm -rf "$long" "$want" "$d"
done

# The table.
verdict() { awk -v v="$1" -v limit="$2" 'BEGIN {print (v <= limit) ? "met" : "MISSED"}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
ms() { awk -v s="$1" 'BEGIN {printf "%.1f", s * 1000}'; }
power() { if [[ $1 =~ ^10+$ ]]; then echo "10^$((${#1} - 1))"; else echo "$1"; fi; }
row() { printf '| %-55s | %9s | %9s | %5s | %-7s | %-6s |\n' "$@"; }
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
for place in "${places[@]}"; do
  fs="${fsname[$place]}"
  for n in $sizes; do
    k="$(ms "${lt[$place,$n,kmsetup]}")"
    what="4 $(power "$n") lines, $fs, median of $list_runs (ms)"
    r=$(ratio "${lt[$place,$n,kmsetup]}" "${lt[$place,$n,floor]}")
    row "$what: copy floor" "$k" "$(ms "${lt[$place,$n,floor]}")" "$r" "<= 1.3" "$(verdict "$r" 1.3)"
    row "$what: grep -vxF" "$k" "$(ms "${lt[$place,$n,grep]}")" \
      "$(ratio "${lt[$place,$n,kmsetup]}" "${lt[$place,$n,grep]}")" "-" "-"
    row "$what: sed -i" "$k" "$(ms "${lt[$place,$n,sed]}")" \
      "$(ratio "${lt[$place,$n,kmsetup]}" "${lt[$place,$n,sed]}")" "-" "-"
    row "4 $(power "$n") lines, $fs, peak RSS (KiB): copy floor" "${lt[$place,$n,mkmsetup]}" \
      "${lt[$place,$n,mfloor]}" "$(ratio "${lt[$place,$n,mkmsetup]}" "${lt[$place,$n,mfloor]}")" \
      "<= 4096" "$(verdict "${lt[$place,$n,mkmsetup]}" 4096)"
  done
done
for place in "${places[@]}"; do
  fs="${fsname[$place]}"
  row "5 One 50 MB line, $fs, peak RSS (KiB)" "${mem[$place,long]}" "-" "-" "<= 4096" \
    "$(verdict "${mem[$place,long]}" 4096)"
  row "5 LF-only list of 10^6 lines, $fs, peak RSS (KiB)" "${mem[$place,lf]}" "-" "-" "<= 4096" \
    "$(verdict "${mem[$place,lf]}" 4096)"
done
echo
# Linear growth shows as a steady cost per line.
for place in "${places[@]}"; do
  per=""
  for n in $sizes; do
    per+="$(awk -v t="${lt[$place,$n,kmsetup]}" -v f="${lt[$place,$n,floor]}" -v n="$n" -v p="$(power "$n")" \
      'BEGIN {printf " %s: %.1f ns (floor %.1f);", p, t * 1e9 / n, f * 1e9 / n}')"
  done
  echo "4 Time per line, ${fsname[$place]}, kmsetup (copy floor):${per%;}"
  inside=""
  for n in $sizes; do inside+=" $(power "$n"): $(ms "${lt[$place,$n,inside]}") ms;"; done
  echo "4 The copy floor's own time, ${fsname[$place]} (median, from opening the list to the last flush):${inside%;}"
done
echo "System calls (strace -c): start screen and q: $(calls "$work/strace-start.txt" write) write," \
  "$(calls "$work/strace-start.txt" total) in all; uninstall of $largest lines:" \
  "$(calls "$work/strace-list.txt" write) write, $(calls "$work/strace-list.txt" read) read," \
  "$(calls "$work/strace-list.txt" fsync) fsync, $(calls "$work/strace-list.txt" total) in all"

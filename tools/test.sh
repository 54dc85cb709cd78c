#!/usr/bin/env bash
# Builds kmsetup and runs every test, one line per stage with its counts and
# time, every failure in full:
#   normal build     the unit and end-to-end tests, the fault and crash sweeps
#   sanitizer build  the same under AddressSanitizer and UBSan
#   fuzzing          a short run of each fuzz target
#   static release   tools/release.sh: the four static binaries, each in an
#                    empty root and under the end-to-end tests, the native
#                    one under the crash-state explorer, their .debs in an
#                    old Debian, and the whole set built a second time in
#                    another folder to the same checksums
#   windows          tools/windows.sh: both Windows programs and their tests
#                    under wine
# The builds go one after another at a low priority (nice 10), while the
# tests of the builds already made run at the normal one: the tests keep
# their pace and the builds take the cores the tests leave. Fuzzing comes
# after the tests, or beside them from 12 cores up. A stage at work says how
# far it is at least every 30 s. The last lines give each stage's time and
# what the run would take on 2 cores.
# First it names the Debian packages it will install, with apt's size
# estimate. Set KM_SKIP_SANITIZE=1, KM_SKIP_FUZZ=1, KM_SKIP_RELEASE=1 or
# KM_SKIP_WINDOWS=1 to leave a stage out; KM_FUZZ_SECONDS sets the fuzzing time per target (4 s a
# core, 15 to 60), KM_JOBS the cores to use (nproc).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
sanitize=$([ "${KM_SKIP_SANITIZE:-0}" = 1 ] && echo 0 || echo 1)
fuzz=$([ "${KM_SKIP_FUZZ:-0}" != 1 ] && [ -x tools/fuzz.sh ] && echo 1 || echo 0)
release=$([ "${KM_SKIP_RELEASE:-0}" = 1 ] && echo 0 || echo 1)
windows=$([ "${KM_SKIP_WINDOWS:-0}" = 1 ] && echo 0 || echo 1)
export KM_JOBS="${KM_JOBS:-$(nproc)}"
jobs="$KM_JOBS"
# The tests wait on terminals more than they compute: several to a core.
test_jobs=$((jobs * 4))
# Fuzzing beside the tests where it leaves them as many cores as it takes.
fuzz_beside=$([ "$jobs" -ge 12 ] && echo 1 || echo 0)
# The 2-core budget, in seconds.
budget=$((45 * 60))

logs="$(mktemp -d "${TMPDIR:-/tmp}/kmsetup-test.XXXXXX")"
# Each part's lane: the process (and process group) that runs it; a lane
# still at work when the run ends, interrupted, ends with it. (One that has
# said it is done is left alone: its number may belong to another by now.)
declare -A lane
end_lanes() {
  local pid
  for pid in "${lane[@]}"; do
    [ -e "$logs/lane-$pid.done" ] || kill -TERM -- "-$pid" 2>/dev/null || true
  done
}
lane_done() { touch "$logs/lane-$BASHPID.done"; }
trap 'end_lanes; rm -rf "$logs"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Everything any stage needs, announced and installed at once.
packages=(strace dosbox ccache)
[ "$fuzz" -eq 1 ] && packages+=(clang-16 libclang-rt-16-dev)
if [ "$release" -eq 1 ]; then
  read -r -a more <<<"$(tools/release.sh --packages)"
  packages+=("${more[@]}")
fi
if [ "$windows" -eq 1 ]; then
  read -r -a more <<<"$(tools/windows.sh --packages)"
  packages+=("${more[@]}")
fi
start=$SECONDS
tools/deps.sh "${packages[@]}"
packages_time=$((SECONDS - start))
# ccache where it is installed; else none, even where an earlier run set it.
launcher="$(command -v ccache || true)"
launch=(-DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher")

# A part is one step of a stage, run in the background with its output in
# $logs/PART.log. Its files: .start (when it began), .rc (it has ended),
# .wall and .cpu (its seconds and its processor milliseconds), .report
# (what is shown when it ends), .counts (ctest's passed and failed), .live
# (its log is shown as it comes), .skip (it did not run).

# Sets cpu to the processor milliseconds of this shell's children so far
# (times, in this shell: a subshell has children of its own).
cpu_now() {
  local f="$logs/times.$BASHPID"
  times >"$f"
  cpu="$(awk 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] }
              printf "%d\n", t * 1000 }' "$f")"
}
run_part() {
  local id="$1"
  shift
  local t0=$SECONDS c0 rc=0
  cpu_now
  c0=$cpu
  echo "$t0" >"$logs/$id.start"
  "$@" >"$logs/$id.log" 2>&1 || rc=$?
  echo $((SECONDS - t0)) >"$logs/$id.wall"
  cpu_now
  echo $((cpu - c0)) >"$logs/$id.cpu"
  echo "$rc" >"$logs/$id.rc"
}
# Waits for a part to end; true when it passed.
passed() {
  until [ -e "$logs/$1.rc" ]; do sleep 1; done
  [ "$(cat "$logs/$1.rc")" = 0 ]
}
skip() {  # part[, the line that says why]
  [ -z "${2:-}" ] || echo "$2" >"$logs/$1.report"
  echo 0 >"$logs/$1.wall"
  echo 0 >"$logs/$1.cpu"
  touch "$logs/$1.skip"
  echo 1 >"$logs/$1.rc"
}
# At most 80 columns to a line: tabs made spaces, a UTF-8 character one column.
fold80() { expand | perl -pe 's/((?:[\xc0-\xff][\x80-\xbf]*|[^\n]){80})(?=[^\n])/$1\n/g'; }

build_preset() {
  local label="$1" preset="$2"
  if ! { cmake --preset "$preset" "${launch[@]}" &&
         cmake --build --preset "$preset" --parallel "$jobs"; }; then
    { cat "$logs/$preset-build.log"; echo "$label: the build failed"; } >"$logs/$preset-build.report"
    return 1
  fi
}
# Runs a preset's tests; its line, or every test that failed with its output.
test_preset() {
  local label="$1" preset="$2"
  shift 2
  local rc=0 log="$logs/$preset-test.log"
  env "$@" ctest --preset "$preset" -j "$test_jobs" || rc=$?
  local summary total bad
  summary="$(grep -E 'tests passed, [0-9]+ tests? failed out of' "$log" | tail -1)"
  total="$(sed -nE 's/.* out of ([0-9]+).*/\1/p' <<<"$summary")"
  bad="$(sed -nE 's/.*passed, ([0-9]+) tests? failed.*/\1/p' <<<"$summary")"
  local took=$(($(cat "$logs/$preset-build.wall") + SECONDS - $(cat "$logs/$preset-test.start")))
  if [ "$rc" -ne 0 ] || [ -z "$total" ]; then
    echo "${bad:-1} $((${total:-0} - ${bad:-0}))" >"$logs/$preset-test.counts"
    # Without the lines of tests that started or passed, and ctest's dots.
    { grep -vE '^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$' "$log" |
        sed -E 's/ \.{4,}/ .../'
      echo "$label: ${bad:-?} of ${total:-?} tests failed in $took s"; } >"$logs/$preset-test.report"
    return 1
  fi
  echo "0 $total" >"$logs/$preset-test.counts"
  echo "$label: $total tests passed in $took s (build $(cat "$logs/$preset-build.wall") s)" \
    >"$logs/$preset-test.report"
}
fuzz_build() {
  touch "$logs/fuzz-build.live"
  tools/fuzz.sh --build
}
fuzz_run() {
  touch "$logs/fuzz-run.live"
  local took
  tools/fuzz.sh --run ${KM_FUZZ_SECONDS:+"$KM_FUZZ_SECONDS"} || {
    echo "fuzzing: failed" >"$logs/fuzz-run.report"
    return 1
  }
  took=$(($(cat "$logs/fuzz-build.wall") + SECONDS - $(cat "$logs/fuzz-run.start")))
  echo "fuzzing: no finding in $took s" >"$logs/fuzz-run.report"
}
release_build() {
  touch "$logs/release-build.live"
  tools/release.sh --build || { echo "static release: failed" >"$logs/release-build.report"; return 1; }
}
release_check() {
  touch "$logs/release-check.live"
  local took crash
  if ! tools/release.sh --check; then
    echo "static release: failed" >"$logs/release-check.report"
    return 1
  fi
  took=$(($(cat "$logs/release-build.wall") + SECONDS - $(cat "$logs/release-check.start")))
  # The crash explorer's count on the binary that runs natively.
  crash="$(sed -n 's/.*, \(crash [0-9]* runs, [0-9]* states\),.*/\1/p' "$logs/release-check.log" | head -1)"
  echo "static release: 4 binaries and their packages checked${crash:+, $crash,} in $took s" >"$logs/release-check.report"
}
windows_build() {
  tools/windows.sh --build || { echo "windows: the builds failed" >"$logs/windows-build.report"; return 1; }
}
windows_check() {
  touch "$logs/windows-check.live"
  local took
  if ! tools/windows.sh --check; then
    echo "windows: failed" >"$logs/windows-check.report"
    return 1
  fi
  took=$(($(cat "$logs/windows-build.wall") + SECONDS - $(cat "$logs/windows-check.start")))
  # The unit tests' cases under wine count with ctest's.
  echo "0 $(sed -nE 's/^windows [^:]*: ([0-9]+) unit tests .*/\1/p' "$logs/windows-check.log" |
    awk '{ n += $1 } END { print n + 0 }')" >"$logs/windows-check.counts"
  echo "windows: 2 programs checked under wine in $took s" >"$logs/windows-check.report"
}

# The builds in turn, at a low priority; the fuzz targets early where they
# run beside the tests.
builds() {
  renice -n 10 -p "$BASHPID" >/dev/null || true
  run_part default-build build_preset "normal build" default
  if [ "$fuzz" -eq 1 ] && [ "$fuzz_beside" -eq 1 ]; then run_part fuzz-build fuzz_build; fi
  if [ "$sanitize" -eq 1 ]; then run_part sanitize-build build_preset "sanitizer build" sanitize; fi
  if [ "$release" -eq 1 ]; then run_part release-build release_build; fi
  if [ "$windows" -eq 1 ]; then run_part windows-build windows_build; fi
  if [ "$fuzz" -eq 1 ] && [ "$fuzz_beside" -eq 0 ]; then run_part fuzz-build fuzz_build; fi
  lane_done
}
# Fuzzing at the normal priority (it runs for a time, not for a number of
# inputs), after the tests or beside them.
fuzzing() {
  if passed fuzz-build; then run_part fuzz-run fuzz_run
  else skip fuzz-run; fi
}
# The tests of each build as it is made.
tests() {
  if passed default-build; then run_part default-test test_preset "normal build" default
  else skip default-test; fi
  if [ "$sanitize" -eq 1 ]; then
    if passed sanitize-build; then
      run_part sanitize-test test_preset "sanitizer build" sanitize \
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    else skip sanitize-test; fi
  fi
  if [ "$release" -eq 1 ]; then
    # Against the end-to-end tests of the normal build.
    if ! passed release-build; then skip release-check
    elif ! passed default-build; then
      skip release-check "static release: not checked, the end-to-end tests did not build"
    else run_part release-check release_check; fi
  fi
  if [ "$windows" -eq 1 ]; then
    if passed windows-build; then run_part windows-check windows_check
    else skip windows-check; fi
  fi
  if [ "$fuzz" -eq 1 ] && [ "$fuzz_beside" -eq 0 ]; then fuzzing; fi
  lane_done
}

parts=(default-build default-test)
[ "$sanitize" -eq 1 ] && parts+=(sanitize-build sanitize-test)
[ "$release" -eq 1 ] && parts+=(release-build release-check)
[ "$fuzz" -eq 1 ] && parts+=(fuzz-build fuzz-run)
[ "$windows" -eq 1 ] && parts+=(windows-build windows-check)
declare -A label=([default-build]="normal build" [default-test]="normal build"
  [sanitize-build]="sanitizer build" [sanitize-test]="sanitizer build"
  [release-build]="static release" [release-check]="static release"
  [fuzz-build]=fuzzing [fuzz-run]=fuzzing [windows-build]=windows [windows-check]=windows)
declare -A doing=([default-build]=building [default-test]=testing
  [sanitize-build]=building [sanitize-test]=testing [release-build]="building 4 binaries"
  [release-check]="checking 4 binaries" [fuzz-build]="building the targets"
  [fuzz-run]=running [windows-build]="building 2 programs" [windows-check]="testing under wine")

# Each lane in a process group of its own (set -m), away from the terminal.
set -m
builds </dev/null &
for id in default-build sanitize-build release-build fuzz-build windows-build; do lane[$id]=$!; done
tests </dev/null &
for id in default-test sanitize-test release-check fuzz-run windows-check; do lane[$id]=$!; done
if [ "$fuzz" -eq 1 ] && [ "$fuzz_beside" -eq 1 ]; then
  { fuzzing; lane_done; } </dev/null &
  lane[fuzz-run]=$!
fi
set +m

# How far a part is, from its log.
progress() {
  local log="$logs/$1.log" n
  case "$1" in
    *-build)
      n="$(grep -aoE '^\[ *[0-9]+%\]' "$log" 2>/dev/null | tail -1 | tr -dc 0-9 || true)"
      [ -n "$n" ] && echo ", $n %"
      ;;
    *-test)
      n="$(grep -aoE '^ *[0-9]+/[0-9]+ Test ' "$log" 2>/dev/null | tail -1 | awk '{ print $1 }' || true)"
      [ -n "$n" ] && echo ", ${n%/*} of ${n#*/} tests done"
      ;;
  esac
  return 0
}
# Shows the complete lines of a part's log that came since the last look,
# once the log has stopped growing for a second (or the part has ended), so
# that what a part writes at once is shown together.
declare -A shown_lines last_size last_line reported
show_new() {
  local id="$1" log="$logs/$1.log" size lines
  [ -e "$logs/$id.live" ] || return 0
  size="$(stat -c %s "$log" 2>/dev/null || echo 0)"
  if [ ! -e "$logs/$id.rc" ] && [ "$size" != "${last_size[$id]:-0}" ]; then
    last_size[$id]=$size
    return 0
  fi
  lines="$(wc -l <"$log")"
  if [ "$lines" -gt "${shown_lines[$id]:-0}" ]; then
    sed -n "$((${shown_lines[$id]:-0} + 1)),${lines}p" "$log" | fold80
    shown_lines[$id]=$lines
    last_line[$id]=$SECONDS
  fi
}
while :; do
  running=0
  for id in "${parts[@]}"; do
    [ -e "$logs/$id.start" ] || [ -e "$logs/$id.skip" ] || { running=1; continue; }
    [ -n "${reported[$id]:-}" ] && continue
    [ -e "$logs/$id.start" ] && show_new "$id"
    if [ -e "$logs/$id.rc" ]; then
      if [ -e "$logs/$id.live" ] && [ -n "$(tail -c 1 "$logs/$id.log")" ]; then
        tail -n 1 "$logs/$id.log" | fold80
        echo
      fi
      [ -e "$logs/$id.report" ] && fold80 <"$logs/$id.report"
      reported[$id]=1
      continue
    fi
    running=1
    started="$(cat "$logs/$id.start")"
    if [ $((SECONDS - ${last_line[$id]:-$started})) -ge 25 ]; then
      echo "${label[$id]}: ${doing[$id]} for $((SECONDS - started)) s$(progress "$id")"
      last_line[$id]=$SECONDS
    fi
  done
  [ "$running" -eq 0 ] && break
  # A part that will never end: its lane ended early.
  for id in "${parts[@]}"; do
    [ -e "$logs/$id.rc" ] || kill -0 "${lane[$id]}" 2>/dev/null ||
      skip "$id" "${label[$id]}: stopped before its end"
  done
  sleep 1
done
for pid in "${lane[@]}"; do wait "$pid" 2>/dev/null || true; done
total=$SECONDS

failed=() passed_total=0 failed_total=0
# A line for each stage: its parts' seconds (which overlap other stages'),
# and their processor seconds.
times_lines=("$(printf 'time: %-16s%4d s' packages "$packages_time")")
add_stage() {  # label part...
  local name="$1" id bad=0 wall=0 ms=0
  shift
  for id in "$@"; do
    [ "$(cat "$logs/$id.rc")" = 0 ] || bad=1
    if [ -e "$logs/$id.counts" ]; then
      read -r f p <"$logs/$id.counts"
      failed_total=$((failed_total + f)) passed_total=$((passed_total + p))
    fi
    wall=$((wall + $(cat "$logs/$id.wall"))) ms=$((ms + $(cat "$logs/$id.cpu")))
  done
  [ "$bad" -eq 0 ] || failed+=("$name")
  times_lines+=("$(printf 'time: %-16s%4d s, processor %5d s' "$name" "$wall" $((ms / 1000)))")
}
add_stage "normal build" default-build default-test
[ "$sanitize" -eq 1 ] && add_stage "sanitizer build" sanitize-build sanitize-test
[ "$fuzz" -eq 1 ] && add_stage fuzzing fuzz-build fuzz-run
[ "$release" -eq 1 ] && add_stage "static release" release-build release-check
[ "$windows" -eq 1 ] && add_stage windows windows-build windows-check

[ ${#failed[@]} -ne 0 ] && echo "failed stages: ${failed[*]}" | fold -s -w 80
# ctest's counts of the normal and sanitizer builds, and the cases of the
# unit tests under wine.
echo "tests: $passed_total passed, $failed_total failed"
# On 2 cores a run takes at least its processor time shared by 2, and at
# least what it took here on 2 cores or more (part of it spent waiting): the
# larger of the two is the estimate.
cpu_now
cpu=$((cpu / 1000))
estimate=$((cpu / 2 > total ? cpu / 2 : total))
duration() { if [ "$1" -lt 60 ]; then echo "$1 s"; else echo "$(($1 / 60)) min $(($1 % 60)) s"; fi; }
printf '%s\n' "${times_lines[@]}"
echo "time: $(duration "$total") in all on $jobs cores, processor $(duration "$cpu")"
if [ "$estimate" -gt "$budget" ]; then
  echo "budget: WARNING: about $(duration "$estimate") on 2 cores," \
    "past the $((budget / 60)) min"
else
  echo "budget: about $(duration "$estimate") on 2 cores, within $((budget / 60)) min"
fi
[ ${#failed[@]} -eq 0 ]

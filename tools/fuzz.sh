#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each from its seed corpus for a short
# while, as many at once as there are cores; fails on any finding. Inputs
# that broke a property are kept in build-fuzz/findings/.
# Usage: tools/fuzz.sh [--build|--run] [SECONDS]
#          (per target; by default 4 s per core, at least 15 and at most 60;
#          --build only builds the targets, --run only runs them)
# KM_JOBS sets the cores to use (nproc).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
jobs="${KM_JOBS:-$(nproc)}"
build=1 run=1
case "${1:-}" in
  --build) run=0; shift ;;
  --run) build=0; shift ;;
esac
seconds="${1:-$((jobs * 4 < 15 ? 15 : jobs * 4 > 60 ? 60 : jobs * 4))}"

if [ "$build" -eq 1 ]; then
  # clang 16: clang 14 cannot compile std::source_location with Debian's libstdc++.
  "$here/tools/deps.sh" clang-16 libclang-rt-16-dev
  # ccache where it is installed; else none, even where an earlier run set it.
  launcher="$(command -v ccache || true)"
  build_log="$(mktemp "${TMPDIR:-/tmp}/kmsetup-fuzz-build.XXXXXX")"
  if ! { cmake --preset fuzz -DCMAKE_C_COMPILER_LAUNCHER="$launcher" \
           -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" &&
         cmake --build --preset fuzz --parallel "$jobs"; } >"$build_log" 2>&1; then
    cat "$build_log"
    rm -f "$build_log"
    echo "fuzzing: the fuzz targets do not build"
    exit 1
  fi
  rm -f "$build_log"
fi
[ "$run" -eq 1 ] || exit 0

targets=(fuzz_line_reader fuzz_list_copy fuzz_append fuzz_key_decoder fuzz_path_resolver fuzz_colour_text)
declare -A extra=(
  [fuzz_line_reader]="-max_len=9000"  # lines past 255 characters, several to a file
  [fuzz_list_copy]="-max_len=1024"  # placed across the end of a read-ahead block
  [fuzz_append]="-max_len=1024"
)
bin="$here/build-fuzz/tests/fuzz"
for t in "${targets[@]}"; do
  [ -x "$bin/$t" ] || { echo "fuzzing: no $bin/$t (tools/fuzz.sh --build makes it)"; exit 1; }
done
findings="$here/build-fuzz/findings"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/kmsetup-fuzz.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$findings"

declare -A pids
start_target() {
  local t="$1"
  # The seeds stay as they are; new inputs go to a scratch copy.
  cp -r "$here/tests/fuzz/corpus/$t" "$scratch/$t"
  mkdir -p "$scratch/tmp-$t"
  # Absolute paths throughout: the targets change the working directory.
  TMPDIR="$scratch/tmp-$t" "$bin/$t" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/$t-" \
    ${extra[$t]:-} "$scratch/$t" >"$scratch/$t.log" 2>&1 &
  pids[$t]=$!
}

# The latest execution count libFuzzer reported in a log.
runs_in() { grep -aoE '^#[0-9]+' "$1" 2>/dev/null | tail -1 | tr -d '#' || true; }
# One target to a core, the next one started as one ends; a line every 10 s.
start=$SECONDS
next=0 running=0 ended=0
while :; do
  running=0 ended=0
  for t in "${!pids[@]}"; do
    if kill -0 "${pids[$t]}" 2>/dev/null; then running=$((running + 1)); else ended=$((ended + 1)); fi
  done
  while [ "$running" -lt "$jobs" ] && [ "$next" -lt ${#targets[@]} ]; do
    start_target "${targets[$next]}"
    next=$((next + 1)) running=$((running + 1))
  done
  [ "$running" -eq 0 ] && break
  sleep 1
  elapsed=$((SECONDS - start))
  if [ $((elapsed % 10)) -eq 0 ] && [ "$elapsed" -gt 0 ]; then
    total=0
    for t in "${!pids[@]}"; do
      n="$(runs_in "$scratch/$t.log")"
      total=$((total + ${n:-0}))
    done
    printf 'fuzzing: %3d s, %d of %d targets done, %d running, %d executions\n' \
      "$elapsed" "$ended" "${#targets[@]}" "$running" "$total"
  fi
done

failed=0
for t in "${targets[@]}"; do
  rc=0
  wait "${pids[$t]}" || rc=$?
  log="$scratch/$t.log"
  done_line="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)"
  if [ "$rc" -eq 0 ] && [ -n "$done_line" ]; then
    runs="$(sed -E 's/^#([0-9]+).*/\1/' <<<"$done_line")"
    cov="$(sed -E 's/.*cov: ([0-9]+).*/\1/' <<<"$done_line")"
    ft="$(sed -E 's/.*ft: ([0-9]+).*/\1/' <<<"$done_line")"
    corp="$(sed -E 's/.*corp: ([^ ]+).*/\1/' <<<"$done_line")"
    rate="$(sed -E 's/.*exec\/s: ([0-9]+).*/\1/' <<<"$done_line")"
    printf '%-18s ok %9s runs %6s/s cov %4s ft %5s corp %s\n' \
      "$t" "$runs" "$rate" "$cov" "$ft" "$corp"
  else
    failed=1
    printf '%-20s FINDING (exit %s):\n' "$t" "$rc"
    # The whole report, without libFuzzer's progress lines.
    grep -avE '^#[0-9]+[[:space:]]' "$log" | sed 's/^/    /'
  fi
done

if [ "$failed" -ne 0 ]; then
  echo "fuzzing found faults; the inputs are in $findings"
  exit 1
fi
echo "fuzzing: ${#targets[@]} targets ran ${seconds} s each without a finding," \
  "$((jobs < ${#targets[@]} ? jobs : ${#targets[@]})) at a time"

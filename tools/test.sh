#!/usr/bin/env bash
# Builds kmsetup and runs every test, one line per stage with its counts and
# time, and every failure in full:
#   normal build     the unit and end-to-end tests, the fault and crash sweeps
#   sanitizer build  the same under AddressSanitizer and UBSan
#   fuzzing          a short run of each fuzz target (a line every 10 s)
#   static release   tools/release.sh: the four static binaries, each in an
#                    empty root and under the end-to-end tests
#   windows          tools/windows.sh: both Windows programs and their tests
#                    under wine
# First it names the Debian packages it will install, with apt's size
# estimate. Set KM_SKIP_SANITIZE=1, KM_SKIP_FUZZ=1, KM_SKIP_RELEASE=1 or
# KM_SKIP_WINDOWS=1 to leave a stage out; KM_FUZZ_SECONDS (60) sets the
# fuzzing time per target.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
sanitize=$([ "${KM_SKIP_SANITIZE:-0}" = 1 ] && echo 0 || echo 1)
fuzz=$([ "${KM_SKIP_FUZZ:-0}" != 1 ] && [ -x tools/fuzz.sh ] && echo 1 || echo 0)
release=$([ "${KM_SKIP_RELEASE:-0}" = 1 ] && echo 0 || echo 1)
windows=$([ "${KM_SKIP_WINDOWS:-0}" = 1 ] && echo 0 || echo 1)

# Everything any stage needs, announced and installed at once.
packages=(strace dosbox)
[ "$fuzz" -eq 1 ] && packages+=(clang-16 libclang-rt-16-dev)
if [ "$release" -eq 1 ]; then
  read -r -a more <<<"$(tools/release.sh --packages)"
  packages+=("${more[@]}")
fi
if [ "$windows" -eq 1 ]; then
  read -r -a more <<<"$(tools/windows.sh --packages)"
  packages+=("${more[@]}")
fi
tools/deps.sh "${packages[@]}"

logs="$(mktemp -d "${TMPDIR:-/tmp}/kmsetup-test.XXXXXX")"
trap 'rm -rf "$logs"' EXIT
failed=()
passed_total=0 failed_total=0

# One ctest stage: builds the preset, runs its tests, prints one line; on a
# failure the build log, or every test that failed with its output.
ctest_stage() {
  local label="$1" preset="$2"
  shift 2
  local start=$SECONDS log="$logs/$preset.log"
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset"; } >"$log" 2>&1; then
    cat "$log"
    echo "$label: the build failed"
    failed+=("$label")
    return
  fi
  local built=$((SECONDS - start)) rc=0
  env "$@" ctest --preset "$preset" >"$log" 2>&1 || rc=$?
  local summary total bad
  summary="$(grep -E 'tests passed, [0-9]+ tests? failed out of' "$log" | tail -1)"
  total="$(sed -nE 's/.* out of ([0-9]+).*/\1/p' <<<"$summary")"
  bad="$(sed -nE 's/.*passed, ([0-9]+) tests? failed.*/\1/p' <<<"$summary")"
  if [ "$rc" -ne 0 ] || [ -z "$total" ]; then
    # The progress lines of the passing tests left out, all else kept.
    grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$' "$log" || true
    echo "$label: ${bad:-?} of ${total:-?} tests failed in $((SECONDS - start)) s"
    failed+=("$label")
    failed_total=$((failed_total + ${bad:-1}))
    passed_total=$((passed_total + ${total:-0} - ${bad:-0}))
    return
  fi
  echo "$label: $total tests passed in $((SECONDS - start)) s (build $built s)"
  passed_total=$((passed_total + total))
}

ctest_stage "normal build" default
if [ "$sanitize" -eq 1 ]; then
  ctest_stage "sanitizer build" sanitize \
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
if [ "$fuzz" -eq 1 ]; then
  start=$SECONDS
  if tools/fuzz.sh "${KM_FUZZ_SECONDS:-60}"; then
    echo "fuzzing: no finding in $((SECONDS - start)) s"
  else
    failed+=(fuzzing)
  fi
fi
if [ "$release" -eq 1 ]; then
  start=$SECONDS
  if tools/release.sh; then
    echo "static release: 4 binaries checked in $((SECONDS - start)) s"
  else
    echo "static release: failed"
    failed+=("static release")
  fi
fi
windows_stage() {
  local start=$SECONDS log="$logs/windows.log"
  if tools/windows.sh >"$log" 2>&1; then
    sed 's/^/  /' "$log"
    echo "windows: passed in $((SECONDS - start)) s"
  else
    cat "$log"
    echo "windows: failed"
    failed+=(windows)
  fi
}
[ "$windows" -eq 1 ] && windows_stage

[ ${#failed[@]} -ne 0 ] && echo "failed stages: ${failed[*]}"
# ctest's counts of the normal and sanitizer builds.
echo "tests: $passed_total passed, $failed_total failed"
[ ${#failed[@]} -eq 0 ]

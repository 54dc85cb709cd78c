#!/usr/bin/env bash
# Builds kmsetup and runs every test: the unit and end-to-end suites in the
# normal build, the same suites under AddressSanitizer and
# UndefinedBehaviorSanitizer, and a short run of each fuzz target.
# Set KM_SKIP_SANITIZE=1 or KM_SKIP_FUZZ=1 to leave a stage out.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
"$here/tools/deps.sh" strace
jobs="$(nproc)"

echo "== normal build"
cmake --preset default >/dev/null
cmake --build --preset default -j"$jobs"
ctest --preset default -j"$jobs"

if [ "${KM_SKIP_SANITIZE:-0}" != 1 ]; then
  echo "== sanitizer build"
  cmake --preset sanitize >/dev/null
  cmake --build --preset sanitize -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --preset sanitize -j"$jobs"
fi

if [ "${KM_SKIP_FUZZ:-0}" != 1 ] && [ -x "$here/tools/fuzz.sh" ]; then
  echo "== fuzzing"
  "$here/tools/fuzz.sh" "${KM_FUZZ_SECONDS:-60}"
fi

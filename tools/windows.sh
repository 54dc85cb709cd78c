#!/usr/bin/env bash
# The Windows programs and their tests under wine, for x86_64 and i686:
#   builds         both presets (windows-x86_64, windows-i686) with mingw-w64
#   unit tests     the unit tests that hold for Windows, run under wine, each
#                  judged by GoogleTest's own lines (a 32-bit program under a
#                  wine without its 32-bit half ends with 0 having run nothing)
# Prints one line per stage with its counts and time, every failure in full.
# Usage: tools/windows.sh [--build|--check] [x86_64|i686...]
#          (--build only builds, --check only tests what was built)
#        tools/windows.sh --packages   (prints the Debian packages it needs)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
packages=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 wine32:i386 googletest)
if [ "${1:-}" = --packages ]; then echo "${packages[@]}"; exit 0; fi
build=1 check=1
case "${1:-}" in
  --build) check=0; shift ;;
  --check) build=0; shift ;;
esac
archs=("$@")
[ ${#archs[@]} -eq 0 ] && archs=(x86_64 i686)
"$here/tools/deps.sh" "${packages[@]}"

logs="$(mktemp -d "${TMPDIR:-/tmp}/kmsetup-windows.XXXXXX")"
trap 'rm -rf "$logs"' EXIT
fail() {
  echo "windows: $1" >&2
  [ -n "${2:-}" ] && cat "$2" >&2
  exit 1
}

if [ "$build" -eq 1 ]; then
  start=$SECONDS
  declare -A pids
  for a in "${archs[@]}"; do
    { cmake --preset "windows-$a" && cmake --build --preset "windows-$a" --parallel "${KM_JOBS:-4}"; } \
      >"$logs/build-$a.log" 2>&1 &
    pids[$a]=$!
  done
  for a in "${archs[@]}"; do
    wait "${pids[$a]}" || fail "the $a build failed:" "$logs/build-$a.log"
  done
  echo "windows builds: ${archs[*]} in $((SECONDS - start)) s"
fi
[ "$check" -eq 1 ] || exit 0

# A wine of its own beside the builds, made once; its server kept running
# between the tests (a start then costs some tens of milliseconds, not a
# second) and ending by itself 60 s after the last one. It is started on
# streams of its own: one started inside a pipe would hold the pipe open.
export WINEPREFIX="$here/build-windows-wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
start=$SECONDS
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i </dev/null >"$logs/wineboot.log" 2>&1 || fail "wine would not make its prefix:" "$logs/wineboot.log"
fi
if ! wineserver -p60 </dev/null >/dev/null 2>&1; then
  # One still runs for this prefix (wineboot's, or an earlier run's, kept
  # by this script alone): ended, to start it as wanted.
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
  wineserver -p60 </dev/null >/dev/null 2>&1 || fail "the wine server would not start"
fi
# One program started alone first: programs that start side by side in a
# fresh server wait a minute for the services wine starts with the first.
wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || fail "wine runs no program"
echo "wine: $(wine --version), its prefix ready in $((SECONDS - start)) s"

for a in "${archs[@]}"; do
  start=$SECONDS
  log="$logs/unit-$a.log"
  rc=0
  ctest --preset "windows-$a" -V -j "${KM_JOBS:-4}" >"$log" 2>&1 || rc=$?
  programs="$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' "$log" || true)"
  cases="$(sed -nE 's/.*\[  PASSED  \] ([0-9]+) tests?\..*/\1/p' "$log" | awk '{ n += $1 } END { print n + 0 }')"
  if [ "$rc" -ne 0 ]; then
    grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' "$log" | tail -200
    fail "$a unit tests failed under wine"
  fi
  echo "windows $a: $cases unit tests in $programs programs passed under wine in $((SECONDS - start)) s"
done

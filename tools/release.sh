#!/usr/bin/env bash
# Builds the release binaries: kmsetup fully static (no shared library at
# all) for x86_64, i686, aarch64 and armhf with Debian's cross compilers,
# into dist/kmsetup-<version>-linux-<arch>, and (for all of them) the two
# Windows programs into dist/kmsetup-<version>-windows-<arch>.exe, with
# dist/SHA256SUMS. Installs
# the compilers, qemu-user and the test libraries where missing. Then checks
# each binary:
#   - statically linked: file says so, readelf finds no INTERP and no NEEDED;
#   - it starts in a root that holds only itself and /dev/tty (and, for a
#     foreign architecture, the static qemu that runs it): chroot, as root;
#   - the end-to-end menu, install and uninstall tests pass against it: all
#     of them where the machine runs it natively, else under qemu-user the
#     cases below that meet what differs between architectures (all of them
#     with KM_E2E_ALL=1);
#   - where it runs natively, the crash-state explorer finds no crash state
#     that breaks its checks (tests/crash, recorded under strace).
# Usage: tools/release.sh [--build|--check] [ARCH...]
#          (default: both steps, for x86_64 i686 aarch64 armhf; --build only
#          makes dist/, --check only checks what dist/ holds)
#        tools/release.sh --packages    (prints the Debian packages it needs)
# KM_JOBS sets the cores to use (nproc).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
started=$SECONDS
jobs="${KM_JOBS:-$(nproc)}"
list_packages=0 build=1 check=1
case "${1:-}" in
  --packages) list_packages=1; shift ;;
  --build) check=0; shift ;;
  --check) build=0; shift ;;
esac
archs=("$@")
# The Windows programs come with the whole set.
windows_archs=()
[ ${#archs[@]} -eq 0 ] && archs=(x86_64 i686 aarch64 armhf) && windows_archs=(x86_64 i686)
version="$(sed -n 's/^project(kmsetup VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
[ -n "$version" ] || { echo "release: no version in CMakeLists.txt" >&2; exit 1; }

declare -A triplet=([x86_64]=x86_64-linux-gnu [i686]=i686-linux-gnu
                    [aarch64]=aarch64-linux-gnu [armhf]=arm-linux-gnueabihf)
declare -A libc_dev=([i686]=libc6-dev-i386-cross [aarch64]=libc6-dev-arm64-cross
                     [armhf]=libc6-dev-armhf-cross)
declare -A qemu_name=([x86_64]=x86_64 [i686]=i386 [aarch64]=aarch64 [armhf]=arm)
for a in "${archs[@]}"; do
  [ -n "${triplet[$a]:-}" ] || { echo "release: unknown architecture $a" >&2; exit 1; }
done

# What to install: the cross compilers and qemu-user (static where Debian
# still has it apart), besides what the tests need.
host_triplet="$(gcc -dumpmachine 2>/dev/null || echo x86_64-linux-gnu)"
packages=(file binutils strace)
for a in "${archs[@]}"; do
  t="${triplet[$a]}"
  if [ "$t" = "$host_triplet" ]; then packages+=(g++ libc6-dev); else packages+=("g++-$t" "${libc_dev[$a]}"); fi
done
if ! command -v qemu-aarch64-static >/dev/null && ! command -v qemu-aarch64 >/dev/null; then
  if apt-cache show qemu-user-static >/dev/null 2>&1; then packages+=(qemu-user-static); else packages+=(qemu-user); fi
fi
[ ${#windows_archs[@]} -gt 0 ] && packages+=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix)
if [ "$list_packages" -eq 1 ]; then echo "${packages[@]}"; exit 0; fi
"$here/tools/deps.sh" "${packages[@]}"

# Under emulation: the start screen and the terminal's size, the keys and
# the signals, a whole install and uninstall checked byte for byte, the host
# errors of a failed call as the target's C library reports them, the files'
# names, modes and owners, appends at the end of a file, folders read and
# walked, rename. Every name must match a test, so none is lost unnoticed.
emulated_cases=(
  Menu.StartScreenAt80x25And80x24
  Menu.CtrlBackslashIsCtrlBreak
  Menu.NeedsATerminal
  Install.NormalInstallFromTheModuleFolder
  Install.HostDirectoryAsTyped
  Install.DirectoryThatCannotBeEntered
  Install.AppendsWhereverTheHostFilesEnd
  Install.ReadOnlyConfigurationStopsBeforeAnythingIsWritten
  Install.TerminalWithoutASizeIsTakenAs80x25
  Install.CodePage437Terminal
  Uninstall.RemovesTheEntryTheModuleFilesTheInstallerAndTheFolder
  Uninstall.ModuleFolderContents
  Uninstall.BreakAtTheMorePauseStillCleansUp
  UninstallListFile.KeepsItsHostNameModeAndOwner
  UninstallListFile.ReadOnlyListStopsWith005AndStaysAsItWas
  UninstallListFile.ListOnAnotherDriveIsReplaced
)
emulated_filter="$(IFS=:; echo "${emulated_cases[*]}")"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/kmsetup-release.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "release: $1" >&2
  [ -n "${2:-}" ] && cat "$2" >&2
  exit 1
}

# ccache where it is installed; else none, even where an earlier run set it.
launcher="$(command -v ccache || true)"

# The static builds, side by side, the cores shared among them.
build_all() {
  local -A pids
  local a t args dir per=$(((jobs + ${#archs[@]} - 1) / ${#archs[@]}))
  for a in "${archs[@]}"; do
    t="${triplet[$a]}"
    args=(-DCMAKE_BUILD_TYPE=Release -DKMSETUP_STATIC=ON -DBUILD_TESTING=OFF -DCMAKE_EXE_LINKER_FLAGS=-s
          -DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher")
    if [ "$t" = "$host_triplet" ]; then
      args+=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++)
    else
      args+=(-DCMAKE_C_COMPILER="$t-gcc" -DCMAKE_CXX_COMPILER="$t-g++"
             -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="$a")
    fi
    dir="$here/build-release/$a"
    { cmake -S "$here" -B "$dir" "${args[@]}" && cmake --build "$dir" -j "$per" --target kmsetup; } \
      >"$scratch/build-$a.log" 2>&1 &
    pids[$a]=$!
  done
  for a in "${archs[@]}"; do
    wait "${pids[$a]}" || fail "the $a build failed:" "$scratch/build-$a.log"
  done

  mkdir -p dist
  local names=() name bin
  for a in "${archs[@]}"; do
    name="kmsetup-$version-linux-$a"
    cp "build-release/$a/kmsetup" "dist/$name"
    names+=("$name")
    bin="dist/$name"
    file -b "$bin" | grep -q "statically linked" || fail "$bin is not statically linked: $(file -b "$bin")"
    if readelf -lW "$bin" | grep -q INTERP || readelf -dW "$bin" | grep -q NEEDED; then
      fail "$bin asks for shared libraries:" <(readelf -lW "$bin"; readelf -dW "$bin")
    fi
  done
  windows_release
  (cd dist && sha256sum "${names[@]}" > SHA256SUMS)
}

# The Windows programs (tools/windows.sh tests them under wine): built with
# mingw-w64, static and stripped, each checked to ask for Windows' own
# libraries only; their names join the caller's.
windows_release() {
  local a dir name dlls
  for a in "${windows_archs[@]}"; do
    dir="$here/build-release/windows-$a"
    { cmake -S "$here" -B "$dir" --toolchain "$here/cmake/mingw-$a.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_TESTING=OFF -DCMAKE_EXE_LINKER_FLAGS=-s -DCMAKE_C_COMPILER_LAUNCHER="$launcher" \
        -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" && cmake --build "$dir" -j "$jobs" --target kmsetup; } \
      >"$scratch/build-windows-$a.log" 2>&1 || fail "the Windows $a build failed:" "$scratch/build-windows-$a.log"
    name="kmsetup-$version-windows-$a.exe"
    cp "$dir/kmsetup.exe" "dist/$name"
    dlls="$("$a-w64-mingw32-objdump" -p "dist/$name" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort | tr '\n' ' ')"
    [ "$dlls" = "ADVAPI32.dll KERNEL32.dll msvcrt.dll " ] ||
      fail "dist/$name asks for more than Windows' own libraries: $dlls"
    names+=("$name")
  done
}

# How each one runs here: natively where the kernel takes it (a binary
# without a terminal ends at once with exit code 1), else under qemu-user.
runner_for() {
  local rc=0
  setsid "$1" </dev/null >/dev/null 2>&1 || rc=$?
  [ "$rc" -eq 1 ] && return 0
  local q="qemu-${qemu_name[$2]}"
  command -v "$q-static" || command -v "$q" || fail "no $q to run the $2 binary"
}

# A root holding nothing but the binary and /dev/tty: the start screen,
# then q ends it with exit code 0.
empty_root() {
  local a="$1" bin="$2" runner="$3" root="$scratch/root-$1"
  if [ "$(id -u)" -ne 0 ]; then echo "empty root skipped (needs root)"; return 0; fi
  mkdir -p "$root/dev"
  cp "$bin" "$root/kmsetup"
  mknod "$root/dev/tty" c 5 0
  local cmd=("$(command -v chroot)" "$root")
  if [ -n "$runner" ]; then
    cp "$runner" "$root/qemu"
    cmd+=(/qemu /kmsetup)
  else
    cmd+=(/kmsetup)
  fi
  env -i TERM=xterm-256color "$here/build/tests/ptydrive" capture "$scratch/$a.bin" "$scratch/$a.inc" -- \
    "${cmd[@]}" >/dev/null 2>"$scratch/root-$a.log" || fail "$a does not start in an empty root:" \
    "$scratch/root-$a.log"
  grep -aq 'nstall or \[' "$scratch/$a.bin" || fail "$a shows no menu in an empty root"
  echo "empty root ok"
}

# The end-to-end menu, install and uninstall tests against it, all of them
# or the emulated set, each suite in three shards side by side (they mostly
# wait on the terminal); prints the counts, or every failure in full.
e2e() {
  local a="$1" bin="$2" runner="$3" t i shards=3
  local -A tp
  local filter=()
  [ -n "$runner" ] && [ "${KM_E2E_ALL:-0}" != 1 ] && filter=(--gtest_filter="$emulated_filter")
  for t in menu install uninstall; do
    for ((i = 0; i < shards; i++)); do
      GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i KM_E2E_BINARY="$here/$bin" KM_E2E_RUNNER="$runner" \
        "build/tests/e2e_${t}_test" --gtest_brief=1 "${filter[@]}" >"$scratch/e2e-$a-$t-$i.log" 2>&1 &
      tp[$t-$i]=$!
    done
  done
  local passed=0 skipped=0 failed=0 n log
  for t in menu install uninstall; do
    for ((i = 0; i < shards; i++)); do
      log="$scratch/e2e-$a-$t-$i.log"
      if ! wait "${tp[$t-$i]}"; then failed=1; cat "$log" >&2; fi
      n="$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$log")"
      passed=$((passed + ${n:-0}))
      n="$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) test.*/\1/p' "$log" | head -1)"
      skipped=$((skipped + ${n:-0}))
    done
  done
  [ "$failed" -eq 0 ] || fail "end-to-end tests failed against $bin"
  echo "e2e $passed passed, $skipped skipped"
}

# The crash-state explorer against a binary this machine runs natively (a
# foreign one would be qemu's calls under strace): its install, re-install
# and uninstall recorded, every crash state of both persistence models
# checked; prints the runs and the states, or every failure in full.
crash_explorer() {
  local a="$1" bin="$2" log="$scratch/crash-$1.log" runs states
  KM_CRASH_STATIC_BINARY="$here/$bin" build/tests/crash/crash_explorer_test --gtest_filter='*_static_*' \
    >"$log" 2>&1 || fail "the crash explorer finds states that break its checks, $bin:" "$log"
  runs="$(grep -c '^crash explorer ' "$log" || true)"
  states="$(sed -n 's/^crash explorer .*, \([0-9]*\) crash states checked.*/\1/p' "$log" |
    awk '{ s += $1 } END { print s + 0 }')"
  [ "$runs" -gt 0 ] || fail "the crash explorer ran nothing against $bin:" "$log"
  echo "crash $runs runs, $states states"
}

check_arch() {
  local a="$1" bin="dist/kmsetup-$version-linux-$1" runner root tests crash=""
  [ -f "$bin" ] || fail "no $bin to check (tools/release.sh --build makes it)"
  runner="$(runner_for "$bin" "$a")"
  root="$(empty_root "$a" "$bin" "$runner")"
  tests="$(e2e "$a" "$bin" "$runner")"
  if [ -z "$runner" ]; then
    crash="$(crash_explorer "$a" "$bin")"
    crash=", $crash"
  fi
  printf '%-7s %7s B, static, %s, %s%s, %s\n' "$a" "$(stat -c %s "$bin")" "$root" "$tests" "$crash" \
    "$([ -n "$runner" ] && basename "$runner" | sed 's/^qemu-\([^-]*\).*/qemu/' || echo native)"
}

# The end-to-end tests of the normal build and the terminal driver; the
# emulated set checked against them; then every binary at once, its line
# or its failures in architecture order.
check_all() {
  { cmake --preset default -DCMAKE_C_COMPILER_LAUNCHER="$launcher" \
      -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" &&
    cmake --build --preset default --parallel "$jobs" \
      --target e2e_menu_test e2e_install_test e2e_uninstall_test crash_explorer_test ptydrive; } \
    >"$scratch/build-tests.log" 2>&1 || fail "the end-to-end tests do not build:" "$scratch/build-tests.log"
  local listed=" " t c a
  for t in menu install uninstall; do
    listed+="$("build/tests/e2e_${t}_test" --gtest_filter="$emulated_filter" --gtest_list_tests |
      awk '/^[^ ]/ { suite = $1 } /^  / { printf "%s%s ", suite, $1 }')"
  done
  for c in "${emulated_cases[@]}"; do
    [[ "$listed" == *" $c "* ]] || fail "the emulated set names $c, which no end-to-end test has"
  done
  local -A pids
  for a in "${archs[@]}"; do
    check_arch "$a" >"$scratch/check-$a.out" 2>"$scratch/check-$a.err" &
    pids[$a]=$!
  done
  local failed=0
  for a in "${archs[@]}"; do
    if wait "${pids[$a]}"; then cat "$scratch/check-$a.out"; else failed=1; cat "$scratch/check-$a.err" >&2; fi
  done
  [ "$failed" -eq 0 ] || exit 1
}

if [ "$build" -eq 1 ]; then build_all; fi
if [ "$check" -eq 1 ]; then check_all; fi
if [ "$build" -eq 0 ]; then
  echo "release $version: ${#archs[@]} static binaries checked in $((SECONDS - started)) s"
else
  echo "release $version: ${#archs[@]} static binaries and ${#windows_archs[@]} Windows programs in dist/" \
    "with SHA256SUMS, in $((SECONDS - started)) s"
fi

#!/usr/bin/env bash
# Builds the release binaries: kmsetup fully static (no shared library at
# all) for x86_64, i686, aarch64 and armhf with Debian's cross compilers,
# into dist/kmsetup-<version>-linux-<arch>, with dist/SHA256SUMS. Installs
# the compilers, qemu-user and the test libraries where missing. Then checks
# each binary:
#   - statically linked: file says so, readelf finds no INTERP and no NEEDED;
#   - it starts in a root that holds only itself and /dev/tty (and, for a
#     foreign architecture, the static qemu that runs it): chroot, as root;
#   - the end-to-end menu, install and uninstall tests pass against it, run
#     natively where the machine can, else under qemu-user.
# Usage: tools/release.sh [ARCH...]   (default: x86_64 i686 aarch64 armhf)
#        tools/release.sh --packages    (prints the Debian packages it needs)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
started=$SECONDS
list_packages=0
if [ "${1:-}" = --packages ]; then list_packages=1; shift; fi
archs=("$@")
[ ${#archs[@]} -eq 0 ] && archs=(x86_64 i686 aarch64 armhf)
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
if [ "$list_packages" -eq 1 ]; then echo "${packages[@]}"; exit 0; fi
"$here/tools/deps.sh" "${packages[@]}"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/kmsetup-release.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "release: $1" >&2
  [ -n "${2:-}" ] && cat "$2" >&2
  exit 1
}

# The static builds, side by side (two jobs each).
declare -A pids
for a in "${archs[@]}"; do
  t="${triplet[$a]}"
  args=(-DCMAKE_BUILD_TYPE=Release -DKMSETUP_STATIC=ON -DBUILD_TESTING=OFF -DCMAKE_EXE_LINKER_FLAGS=-s)
  if [ "$t" = "$host_triplet" ]; then
    args+=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++)
  else
    args+=(-DCMAKE_C_COMPILER="$t-gcc" -DCMAKE_CXX_COMPILER="$t-g++"
           -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="$a")
  fi
  dir="$here/build-release/$a"
  { cmake -S "$here" -B "$dir" "${args[@]}" && cmake --build "$dir" -j2 --target kmsetup; } \
    >"$scratch/build-$a.log" 2>&1 &
  pids[$a]=$!
done
# Meanwhile the end-to-end tests of the normal build, and the terminal driver.
{ cmake --preset default && cmake --build --preset default --target e2e_menu_test e2e_install_test e2e_uninstall_test ptydrive; } \
  >"$scratch/build-tests.log" 2>&1 || fail "the end-to-end tests do not build:" "$scratch/build-tests.log"
for a in "${archs[@]}"; do
  wait "${pids[$a]}" || fail "the $a build failed:" "$scratch/build-$a.log"
done

mkdir -p dist
names=()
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
(cd dist && sha256sum "${names[@]}" > SHA256SUMS)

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

# The end-to-end menu, install and uninstall tests against it; prints the
# counts, or every failure in full.
e2e() {
  local a="$1" bin="$2" runner="$3" t
  local -A tp
  for t in menu install uninstall; do
    KM_E2E_BINARY="$here/$bin" KM_E2E_RUNNER="$runner" "build/tests/e2e_${t}_test" --gtest_brief=1 \
      >"$scratch/e2e-$a-$t.log" 2>&1 &
    tp[$t]=$!
  done
  local passed=0 skipped=0 failed=0 n
  for t in menu install uninstall; do
    local log="$scratch/e2e-$a-$t.log"
    if ! wait "${tp[$t]}"; then failed=1; cat "$log" >&2; fi
    n="$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$log")"
    passed=$((passed + ${n:-0}))
    n="$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) test.*/\1/p' "$log" | head -1)"
    skipped=$((skipped + ${n:-0}))
  done
  [ "$failed" -eq 0 ] || fail "end-to-end tests failed against $bin"
  echo "e2e $passed passed, $skipped skipped"
}

for a in "${archs[@]}"; do
  bin="dist/kmsetup-$version-linux-$a"
  runner="$(runner_for "$bin" "$a")"
  root="$(empty_root "$a" "$bin" "$runner")"
  tests="$(e2e "$a" "$bin" "$runner")"
  printf '%-7s %7s B, static, %s, %s, %s\n' "$a" "$(stat -c %s "$bin")" "$root" "$tests" \
    "$([ -n "$runner" ] && basename "$runner" | sed 's/^qemu-\([^-]*\).*/qemu/' || echo native)"
done
echo "release $version: ${#archs[@]} static binaries in dist/ with SHA256SUMS," \
  "in $((SECONDS - started)) s"

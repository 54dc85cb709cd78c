#!/usr/bin/env bash
# Builds the release binaries: kmsetup fully static (no shared library at
# all) for x86_64, i686, aarch64 and armhf with Debian's cross compilers,
# into dist/kmsetup-<version>-linux-<arch>, each also as a .deb
# (kmsetup_<version>_<debian arch>.deb) and a tarball
# (kmsetup-<version>-linux-<arch>.tar.gz), and (for all of them) the two
# Windows programs into dist/kmsetup-<version>-windows-<arch>.exe, with
# dist/SHA256SUMS. The same commit makes the same bytes in any folder: the
# whole set is built a second time from a copy of the tree elsewhere, and
# the two SHA256SUMS must match. Installs the compilers, qemu-user,
# debootstrap and the test libraries where missing. Then checks each binary:
#   - statically linked: file says so, readelf finds no INTERP and no NEEDED;
#   - it starts in a root that holds only itself and /dev/tty (and, for a
#     foreign architecture, the static qemu that runs it): chroot, as root;
#   - the end-to-end menu, install and uninstall tests pass against it: all
#     of them where the machine runs it natively, else under qemu-user the
#     cases below that meet what differs between architectures (all of them
#     with KM_E2E_ALL=1);
#   - where it runs natively, the crash-state explorer finds no crash state
#     that breaks its checks (tests/crash, recorded under strace).
# and the packages: each .deb installs, runs a scripted install and is
# removed again in an old Debian (bullseye, made by debootstrap and kept in
# KM_CACHE_DIR, /var/cache/kmsetup; where the archive cannot be reached, a
# root holding only dpkg and what it runs; KM_OLD_ROOT=dpkg asks for that).
# Usage: tools/release.sh [--build|--check] [ARCH...]
#          (default: both steps, for x86_64 i686 aarch64 armhf; --build only
#          makes dist/, --check only checks what dist/ holds)
#        tools/release.sh --packages    (prints the Debian packages it needs)
# KM_JOBS sets the cores to use (nproc).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
started=$SECONDS
# The same bytes from every build of a commit: its date stands for the build
# date (compilers and packagers take it from SOURCE_DATE_EPOCH), and the
# packages' modes do not follow the builder's umask.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git -C "$here" log -1 --format=%ct 2>/dev/null || stat -c %Y CMakeLists.txt)"
fi
export SOURCE_DATE_EPOCH
umask 022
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
declare -A deb_arch=([x86_64]=amd64 [i686]=i386 [aarch64]=arm64 [armhf]=armhf)
for a in "${archs[@]}"; do
  [ -n "${triplet[$a]:-}" ] || { echo "release: unknown architecture $a" >&2; exit 1; }
done

# What to install: the cross compilers and qemu-user (static where Debian
# still has it apart), besides what the tests need.
host_triplet="$(gcc -dumpmachine 2>/dev/null || echo x86_64-linux-gnu)"
packages=(file binutils strace debootstrap)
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
trap 'exit 130' INT
trap 'exit 143' TERM
# The second build, while it runs, is ended with this one (its process
# group: its compilers too).
again_pid=""
trap '[ -z "$again_pid" ] || kill -TERM -- "-$again_pid" 2>/dev/null || true; rm -rf "$scratch"' EXIT
fail() {
  echo "release: $1" >&2
  [ -n "${2:-}" ] && cat "$2" >&2
  exit 1
}

# ccache where it is installed; else none, even where an earlier run set it.
# (Not for the second build: it compiles everything anew.)
launcher="$(command -v ccache || true)"
[ "${KM_RELEASE_AGAIN:-0}" = 1 ] && launcher=""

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
    # Linked anew every time, as the Windows programs are (see there).
    rm -f "$dir/kmsetup"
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
    package_arch "$a"
  done
  windows_release
  (cd dist && sha256sum "${names[@]}" > SHA256SUMS)
}

# True when an archive's list of members comes folder by folder in name
# order (a folder's members right after it).
in_name_order() { tr / '\001' <"$1" | LC_ALL=C sort -c 2>/dev/null; }

# The .deb (CPack, from the install rules: the program, its manual page and
# the README; it depends on nothing, as the binary needs nothing of the
# system) and a tarball of the same files, both holding the static binary
# as it is in dist/; their members root's, dated from the commit, in name
# order. Their names join the caller's.
package_arch() {
  local a="$1" dir="$here/build-release/$1" name="kmsetup-$version-linux-$1"
  local deb="kmsetup_${version}_${deb_arch[$1]}.deb" stage="$scratch/stage-$1"
  rm -f "$dir/$deb"
  { (cd "$dir" && cpack -G DEB) >"$scratch/cpack-$a.log" 2>&1 && [ -f "$dir/$deb" ]; } ||
    fail "the $a .deb was not made:" "$scratch/cpack-$a.log"
  cp "$dir/$deb" "dist/$deb"
  rm -rf "$stage"
  cmake --install "$dir" --prefix "$stage/$name" >"$scratch/stage-$a.log" 2>&1 ||
    fail "the $a tarball's files were not installed:" "$scratch/stage-$a.log"
  tar -C "$stage" -c --sort=name --format=gnu --owner=root:0 --group=root:0 \
    --mtime="@$SOURCE_DATE_EPOCH" --mode=go-w "$name" | gzip -n -9 >"dist/$name.tar.gz"
  dpkg-deb --fsys-tarfile "dist/$deb" | tar -xO ./usr/bin/kmsetup | cmp -s - "dist/$name" ||
    fail "dist/$deb does not hold dist/$name"
  tar -xOzf "dist/$name.tar.gz" "$name/bin/kmsetup" | cmp -s - "dist/$name" ||
    fail "dist/$name.tar.gz does not hold dist/$name"
  in_name_order <(dpkg-deb --fsys-tarfile "dist/$deb" | tar -t) ||
    fail "dist/$deb: its members are not in name order"
  in_name_order <(tar -tzf "dist/$name.tar.gz") || fail "dist/$name.tar.gz: its members are not in name order"
  names+=("$deb" "$name.tar.gz")
}

# The whole set once more, from a copy of the tree (its files as they are
# now, tracked or new) in another folder, without ccache: every object is
# compiled anew there, in the background while this build runs.
again_dir="$scratch/again/elsewhere/kmsetup"
again_start() {
  mkdir -p "$again_dir"
  if git -C "$here" rev-parse --git-dir >/dev/null 2>&1; then
    git -C "$here" ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
      tar -C "$here" --null -T - -c | tar -C "$again_dir" -x
  else
    tar -C "$here" --exclude='./build*' --exclude=./dist --exclude=./sample -c . | tar -C "$again_dir" -x
  fi
  set -m
  KM_RELEASE_AGAIN=1 "$again_dir/tools/release.sh" --build </dev/null >"$scratch/again.log" 2>&1 &
  again_pid=$!
  set +m
}
# Its SHA256SUMS must be this build's, file for file.
again_compare() {
  local t0=$SECONDS rc=0 differ
  wait "$again_pid" || rc=$?
  again_pid=""
  [ "$rc" -eq 0 ] || fail "the second build, in another folder, failed:" "$scratch/again.log"
  differ="$(awk 'NR == FNR { sum[$2] = $1; next }
                 { if (sum[$2] != $1) print $2; delete sum[$2] }
                 END { for (n in sum) print n }' dist/SHA256SUMS "$again_dir/dist/SHA256SUMS" |
            sort | tr '\n' ' ')"
  [ -z "$differ" ] || fail "a second build in another folder made other bytes: ${differ% }"
  echo "reproducible: a second build in another folder has the same SHA256SUMS," \
    "$(wc -l <dist/SHA256SUMS) files (waited $((SECONDS - t0)) s for it)"
}

# The Windows programs (tools/windows.sh tests them under wine): built with
# mingw-w64, static and stripped, each checked to ask for Windows' own
# libraries only; their names join the caller's.
windows_release() {
  local a dir name dlls
  for a in "${windows_archs[@]}"; do
    dir="$here/build-release/windows-$a"
    # The linker writes the build date into the program, and a build date
    # that changed is nothing make sees: linked anew every time.
    rm -f "$dir/kmsetup.exe"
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

# The old root the packages are tried in: a minimal Debian bullseye (its C
# library 2.31) from debootstrap and the archive this machine's apt uses,
# made once and kept in the cache (complete or not at all, under a lock),
# then only copied; where the archive cannot be reached, a root holding
# only dpkg and the programs it runs, taken from this machine. Sets
# root_kind to what it made.
old_suite=bullseye
cache="${KM_CACHE_DIR:-/var/cache/kmsetup}"
host_deb_arch="$(dpkg --print-architecture)"
root_kind=""
# The first Debian archive of apt's sources that serves a release (not its
# security or updates suites); KM_DEBIAN_MIRROR names another.
debian_mirror() {
  if [ -n "${KM_DEBIAN_MIRROR:-}" ]; then echo "$KM_DEBIAN_MIRROR"; return; fi
  {
    awk '$1 == "deb" { sub(/\[[^]]*\]/, ""); $0 = $0
                       if ($2 ~ /debian\/?$/ && $3 !~ /-/) print $2 }' /etc/apt/sources.list 2>/dev/null || true
    awk 'BEGIN { RS = "" } {
           uri = ""; release = 0; n = split($0, line, "\n")
           for (i = 1; i <= n; i++) {
             if (line[i] ~ /^URIs:/) { split(line[i], w, /[ \t]+/); uri = w[2] }
             if (line[i] ~ /^Suites:/) { m = split(line[i], w, /[ \t]+/)
                                         for (k = 2; k <= m; k++) if (w[k] !~ /-/) release = 1 } }
           if (uri ~ /debian\/?$/ && release) print uri }' /etc/apt/sources.list.d/*.sources 2>/dev/null || true
  } | head -1
}
old_root() {
  local root="$1" kept="$cache/$old_suite-$host_deb_arch" mirror lock fetched="" why="KM_OLD_ROOT=dpkg"
  if [ "${KM_OLD_ROOT:-}" != dpkg ]; then
    mirror="$(debian_mirror)"
    why="no Debian archive in apt's sources"
  fi
  if [ -n "${mirror:-}" ] && { mkdir -p "$cache" 2>/dev/null || { why="no cache folder $cache"; false; }; }; then
    exec {lock}>"$cache/.lock"
    flock "$lock"
    if [ ! -x "$kept/usr/bin/dpkg" ]; then
      rm -rf "$kept.new"
      # (An archive that stops answering is given up on.)
      if timeout 900 debootstrap --variant=minbase "$old_suite" "$kept.new" "$mirror" \
           >"$scratch/debootstrap.log" 2>&1 && chroot "$kept.new" dpkg --version >/dev/null 2>&1; then
        mv "$kept.new" "$kept"
        fetched=1
      else
        why="debootstrap of $old_suite failed: $(tail -n 1 "$scratch/debootstrap.log" | cut -c 1-100)"
        rm -rf "$kept.new"
      fi
    fi
    if [ -x "$kept/usr/bin/dpkg" ]; then
      cp -a "$kept" "$root"
      root_kind="Debian $(cat "$root/etc/debian_version") ($old_suite, debootstrap,"
      root_kind+=" $([ -n "$fetched" ] && echo "fetched now" || echo "kept in $cache"))"
    fi
    exec {lock}>&-
    [ -n "$root_kind" ] && return 0
  fi
  # dpkg, what it runs (it looks for each of them before it starts) and a
  # shell, with their libraries.
  local p f
  mkdir -p "$root"/{dev,tmp,etc,var/lib/dpkg/{info,updates,triggers}}
  touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
  echo 'root:x:0:0:root:/root:/bin/sh' >"$root/etc/passwd"
  echo 'root:x:0:' >"$root/etc/group"
  mknod "$root/dev/null" c 1 3
  chmod 1777 "$root/tmp"
  for p in dpkg dpkg-deb dpkg-split dpkg-query sh rm tar diff ldconfig start-stop-daemon; do
    p="$(command -v "$p")" || fail "no $p here for a root of dpkg alone"
    for f in "$p" $(ldd "$p" 2>/dev/null | grep -o '/[^ ]*' || true); do
      mkdir -p "$root$(dirname "$f")"
      cp -L "$f" "$root$f"
    done
  done
  ln -s usr/bin "$root/bin" 2>/dev/null || true
  root_kind="a root of dpkg alone, from this machine ($why)"
}

# Each architecture's .deb in turn, in the old root: dpkg installs it (a
# foreign one once dpkg knows the architecture), it holds the program as in
# dist/, a scripted install in a sample host folder there does its work
# (status 3 before, 0 after, the host files as the install leaves them),
# and dpkg removes it again.
packages_in_old_root() {
  local root="$scratch/old-root" log="$scratch/old-root.log" a deb runner run rc lord lord_list t0=$SECONDS
  if [ "$(id -u)" -ne 0 ]; then echo "old root: skipped (needs root)"; return 0; fi
  old_root "$root"
  in_root() { chroot "$root" "$@" >>"$log" 2>&1; }
  # The host game as a sysop has it, and the module folder beside it.
  crlf() { printf '%s\r\n' "$@"; }
  lord="$root/srv/bbs/LORD"
  lord_list="$(crlf 'C:\LORD\WOODS\WOODS.EXE *' '`@The Whispering Woods')"
  for a in "${archs[@]}"; do
    deb="kmsetup_${version}_${deb_arch[$a]}.deb"
    [ -f "dist/$deb" ] || fail "no dist/$deb to check (tools/release.sh --build makes it)"
    runner="$(runner_for "dist/kmsetup-$version-linux-$a" "$a")"
    cp "dist/$deb" "$root/tmp/$deb"
    if [ "${deb_arch[$a]}" != "$host_deb_arch" ]; then
      in_root dpkg --add-architecture "${deb_arch[$a]}" || fail "dpkg in the old root takes no ${deb_arch[$a]}:" "$log"
    fi
    in_root dpkg -i "/tmp/$deb" || fail "$deb does not install in the old root:" "$log"
    [ "$(chroot "$root" dpkg-query -W -f='${Status} ${Architecture}' kmsetup)" = \
      "install ok installed ${deb_arch[$a]}" ] || fail "$deb is not installed in the old root:" "$log"
    cmp -s "$root/usr/bin/kmsetup" "dist/kmsetup-$version-linux-$a" ||
      fail "$deb put another program than dist/kmsetup-$version-linux-$a in the old root"
    [ -s "$root/usr/share/man/man1/kmsetup.1" ] || fail "$deb brought no manual page"
    rm -rf "$root/srv/bbs"
    mkdir -p "$lord/KELMOOR"
    printf '%s\n' "$lord_list" >"$lord/3RDPARTY.DAT"
    crlf '`2The realm is quiet.' '`%***' >"$lord/LOGNOW.TXT"
    crlf 'stand-in for the module game' >"$lord/KELMOOR/KELMOOR.EXE"
    run=(/usr/bin/kmsetup)
    if [ -n "$runner" ]; then cp "$runner" "$root/qemu"; run=(/qemu /usr/bin/kmsetup); fi
    run_there() {
      env -i KMSETUP_DRIVE_C=/srv/bbs "$(command -v chroot)" "$root" /bin/sh -c 'cd /srv/bbs/LORD/KELMOOR && exec "$@"' \
        sh "${run[@]}" "$@" </dev/null >>"$log" 2>&1
    }
    rc=0; run_there status --quiet || rc=$?
    [ "$rc" -eq 3 ] || fail "$a in the old root: status before the install ended with $rc, not 3:" "$log"
    rc=0; run_there install --lord-dir 'C:\LORD' --sysop-first Ann --sysop-last Lee \
      --bbs-name 'Example BBS' --bbs-type DOORSYS || rc=$?
    [ "$rc" -eq 0 ] || fail "$a in the old root: the scripted install ended with $rc:" "$log"
    rc=0; run_there status --quiet || rc=$?
    [ "$rc" -eq 0 ] || fail "$a in the old root: status after the install ended with $rc, not 0:" "$log"
    [ "$(cat "$lord/3RDPARTY.DAT")" = "$lord_list"$'\n'"$(crlf 'C:\LORD\KELMOOR\KELMOOR.EXE *' \
      '`@Kelmoor Restaurant & Tavern')" ] || fail "$a in the old root: 3RDPARTY.DAT is not the old list and the module's entry"
    [ "$(head -n 5 "$lord/KELMOOR/KELMOOR.CFG")" = "$(crlf 'C:\LORD' 'SYSOPFIRST Ann' 'SYSOPLAST Lee' \
      'BBSNAME Example BBS' 'BBSTYPE DOORSYS')" ] ||
      fail "$a in the old root: KELMOOR.CFG does not begin with the answers"
    grep -q 'Kelmoor Tavern' "$lord/LOGNOW.TXT" || fail "$a in the old root: LOGNOW.TXT has no announcement"
    rm -f "$root/qemu"
    in_root dpkg -r kmsetup || fail "$deb is not removed from the old root:" "$log"
    [ ! -e "$root/usr/bin/kmsetup" ] || fail "$deb left /usr/bin/kmsetup behind in the old root"
  done
  echo "old root: $root_kind"
  echo "old root: ${archs[*]}: .deb installed, scripted install done, removed, in $((SECONDS - t0)) s"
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
  packages_in_old_root >"$scratch/check-debs.out" 2>"$scratch/check-debs.err" &
  pids[debs]=$!
  local failed=0
  for a in "${archs[@]}" debs; do
    if wait "${pids[$a]}"; then cat "$scratch/check-$a.out"; else failed=1; cat "$scratch/check-$a.err" >&2; fi
  done
  [ "$failed" -eq 0 ] || exit 1
}

if [ "$build" -eq 1 ]; then
  # Only for the whole set, and not within the second build itself.
  again=$([ ${#windows_archs[@]} -gt 0 ] && [ "${KM_RELEASE_AGAIN:-0}" != 1 ] && echo 1 || echo 0)
  if [ "$again" -eq 1 ]; then again_start; fi
  build_all
  if [ "$again" -eq 1 ]; then again_compare; fi
fi
if [ "$check" -eq 1 ]; then check_all; fi
if [ "$build" -eq 0 ]; then
  echo "release $version: ${#archs[@]} static binaries checked in $((SECONDS - started)) s"
else
  echo "release $version: ${#archs[@]} static binaries, each with a .deb and a tarball, and" \
    "${#windows_archs[@]} Windows programs in dist/" \
    "with SHA256SUMS, in $((SECONDS - started)) s"
fi

#!/usr/bin/env bash
# The Windows programs and their tests under wine, for x86_64 and i686:
#   builds         both presets (windows-x86_64, windows-i686) with mingw-w64
#   unit tests     the unit tests that hold for Windows, run under wine, each
#                  judged by GoogleTest's own lines (a 32-bit program under a
#                  wine without its 32-bit half ends with 0 having run nothing)
#   scripted       install, handled failures, a runtime error and uninstall
#                  from the command line, under wine and by the Linux build on
#                  the same trees: standard output, standard error, exit codes
#                  and every host file compared byte for byte
#   end to end     the menu, install and uninstall cases of the harness that
#                  hold under wine, the program in wine's console on a pty;
#                  and the menu, an install dialogue and an uninstall typed
#                  into both builds, every screen compared cell for cell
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
# Made from nothing (a server still running for it ended first).
make_prefix() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  WINEDEBUG="$1" wineboot -i </dev/null >"$2" 2>&1
}
if [ ! -f "$WINEPREFIX/system.reg" ] && ! make_prefix -all "$logs/wineboot.log"; then
  # wine has failed to make a fresh prefix once in a loaded run ("could not
  # load kernel32.dll") and not again: a second try, with the loader's
  # messages, and the first failure shown either way.
  echo "wine: the first try to make its prefix failed:"
  sed "s/^/  /" "$logs/wineboot.log" | fold -w 80
  make_prefix "err+all,warn+module,+loaddll" "$logs/wineboot-again.log" || {
    tail -n 100 "$logs/wineboot-again.log" | fold -w 80 >"$logs/wineboot-again.tail"
    fail "wine would not make its prefix at the second try either (the last of its messages):" \
      "$logs/wineboot-again.tail"
  }
  echo "wine: its prefix made at the second try"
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

# ---- The scripted modes, beside the Linux build ----

# The Linux build and its end-to-end tests, to compare with.
{ cmake --preset default && cmake --build --preset default --parallel "${KM_JOBS:-4}" \
    --target kmsetup e2e_menu_test e2e_install_test e2e_uninstall_test e2e_windows_screens; } >"$logs/linux.log" 2>&1 ||
  fail "the Linux build to compare with failed:" "$logs/linux.log"

# A sample host tree under $1 with the installer $2 as KMSETUP.EXE.
sample_tree() {
  local root="$1" installer="$2" f
  rm -rf "$root"
  mkdir -p "$root/LORD/KELMOOR"
  printf 'Other module\r\n`2Other entry\r\n' >"$root/LORD/3RDPARTY.DAT"
  printf 'The news\r\n' >"$root/LORD/LOGNOW.TXT"
  for f in KELMOOR.EXE KELMOOR.DOC BARPLYR.DAT LOCCHAT.TXT; do printf '%s\r\n' "$f" >"$root/LORD/KELMOOR/$f"; done
  cp "$installer" "$root/LORD/KELMOOR/KMSETUP.EXE"
}
# Every entry under $1 (the installer aside, whose bytes differ by
# build): folders, and files with their bytes' checksum and whether they
# may be written.
tree_of() {
  (cd "$1" && find . -path ./LORD/KELMOOR/KMSETUP.EXE -prune -o -print | LC_ALL=C sort |
    while IFS= read -r p; do
      if [ -d "$p" ]; then echo "$p/"; else echo "$p $(sha256sum <"$p" | cut -c1-16) $([ -w "$p" ] && echo rw || echo ro)"; fi
    done)
}
# Runs `kmsetup ARGS` in the module folder of $1 with C: on $1; its
# standard output, standard error and exit code go to $2.{out,err,rc}.
run_in() {
  local root="$1" out="$2" rc=0
  shift 2
  (cd "$root/LORD/KELMOOR" && KMSETUP_DRIVE_C="$root" "$@" </dev/null >"$out.out" 2>"$out.err") || rc=$?
  echo "$rc" >"$out.rc"
  # The log names host paths: each tree's root (wine's Z: before it) as
  # <root>. Windows removes the module folder only after the end, with the
  # program's own file, so its log has no line for the folder.
  sed -i -e "s#Z:$root#<root>#g" -e "s#$root#<root>#g" -e '/^kmsetup: removed the folder /d' "$out.out" "$out.err"
}
# The running program's file goes right after its end, and then its
# folder where it is empty.
wait_for_cleanup() {
  local i module="$1/LORD/KELMOOR"
  for i in $(seq 1 100); do
    if [ ! -e "$module/KMSETUP.EXE" ] && { [ ! -d "$module" ] || [ -n "$(ls -A "$module" 2>/dev/null)" ]; }; then
      return 0
    fi
    # A module folder that keeps files of its own keeps the installer too.
    [ -e "$module/KMSETUP.EXE" ] && [ "$(ls -A "$module" 2>/dev/null | wc -l)" -gt 1 ] && return 0
    sleep 0.1
  done
}
scripted() {
  local a="$1" exe="$here/build-windows-$a/kmsetup.exe" linux="$here/build/kmsetup" n=0 step
  local lin="$logs/lin-$a" win="$logs/win-$a"
  # A letter outside ASCII among the answers, stored in code page 437.
  local install=(install --lord-dir 'C:\LORD' --sysop-first Ann --sysop-last "$(printf 'L\303\251e')"
                 --bbs-name 'Example BBS' --bbs-type DOORSYS)
  # Each step: the same command line on both trees, then everything compared.
  while IFS='|' read -r step prepare command; do
    for side in lin win; do
      # Each build as the sysop runs it: the installer in the module folder.
      local root="${!side}" bin=(./KMSETUP.EXE)
      [ "$side" = win ] && bin=(wine ./KMSETUP.EXE)
      [ "$prepare" = fresh ] && sample_tree "$root" "$([ "$side" = win ] && echo "$exe" || echo "$linux")"
      [ "$prepare" = read-only-list ] && chmod a-w "$root/LORD/3RDPARTY.DAT"
      [ "$prepare" = writable-list ] && chmod u+w "$root/LORD/3RDPARTY.DAT"
      # shellcheck disable=SC2086
      case "$command" in
        install) run_in "$root" "$logs/$side-$a-$step" "${bin[@]}" "${install[@]}" ;;
        dry-install) run_in "$root" "$logs/$side-$a-$step" "${bin[@]}" "${install[@]}" --dry-run ;;
        missing) run_in "$root" "$logs/$side-$a-$step" "${bin[@]}" install --lord-dir 'C:\NOPE' --sysop-first A \
                   --sysop-last B --bbs-name C --bbs-type D ;;
        *) run_in "$root" "$logs/$side-$a-$step" "${bin[@]}" $command ;;
      esac
      [ "$side" = win ] && wait_for_cleanup "$root"
    done
    for what in out err rc; do
      cmp -s "$logs/lin-$a-$step.$what" "$logs/win-$a-$step.$what" ||
        fail "$a, $step: standard ${what/rc/exit code} differs from the Linux build's:" \
          <(diff <(od -c "$logs/lin-$a-$step.$what") <(od -c "$logs/win-$a-$step.$what"))
    done
    diff <(tree_of "$lin") <(tree_of "$win") >"$logs/tree-$a.diff" ||
      fail "$a, $step: the host files differ from the Linux build's:" "$logs/tree-$a.diff"
    n=$((n + $(tree_of "$win" | grep -vc '/$')))
  done <<'STEPS'
handled failure|fresh|missing
dry install|-|dry-install
install|-|install
second install|-|install
read-only list|read-only-list|uninstall
dry uninstall|writable-list|uninstall --dry-run
uninstall|-|uninstall
STEPS
  echo "$n"
}
for a in "${archs[@]}"; do
  start=$SECONDS
  files="$(scripted "$a")"
  echo "windows $a: 7 scripted runs, $files host files as the Linux build's, in $((SECONDS - start)) s"
done

# ---- The end-to-end harness, the program in wine's console on a pty ----

# The harness's cases that hold under wine: the start screen at 80x25,
# 80x24 and 40 columns, keys the menu ignores, Quit; an install's whole
# dialogue and its records byte for byte, answers edited, the dialogue at
# 80x24 and on a terminal without a size, the handled failures; the
# uninstall's handled failures. What keeps the others out: wine gives the
# console only where standard output is the terminal (so the runtime-error
# line lands on the screen), sends no Ctrl-Break and ends on Ctrl-\, folds
# names by Windows' rules (beyond a-z), and the running program's file goes
# only after its end. Every name must match a test, so none is lost unnoticed.
wine_cases=(
  Menu.StartScreenAt80x25And80x24
  Menu.StartScreenOnANarrowTerminal
  Menu.OtherKeysChangeNothing
  Menu.StopsAtTheMenu
  Install.NormalInstallFromTheModuleFolder
  Install.EndsOnALineOfItsOwnWithStandardOutputOnTheTerminal
  Install.DirectoryThatCannotBeEntered
  Install.HostDirectoryWithoutTheModuleFolder
  Install.AppendsWhereverTheHostFilesEnd
  Install.SecondInstallOverTheFirst
  Install.RuntimeErrorMessageOnTheTerminalIsFollowedByTheShellsLine
  Install.AnswersAreEditedBeforeEnter
  Install.DialogueStaysReadableAt80x24
  Install.TerminalWithoutASizeIsTakenAs80x25
  Uninstall.HandledFailuresShowTheirMessageAndChangeNothing
  Uninstall.SecondUninstallAfterACompleteOneFindsNoConfiguration
)
wine_filter="$(IFS=:; echo "${wine_cases[*]}")"
listed=" "
for t in menu install uninstall; do
  listed+="$("build/tests/e2e_${t}_test" --gtest_filter="$wine_filter" --gtest_list_tests |
    awk '/^[^ ]/ { suite = $1 } /^  / { printf "%s%s ", suite, $1 }')"
done
for c in "${wine_cases[@]}"; do
  [[ "$listed" == *" $c "* ]] || fail "the wine set names $c, which no end-to-end test has"
done
runner="env WINEPREFIX=$WINEPREFIX WINEDEBUG=-all $here/tests/wine/wine_on_the_terminal.sh"
# Both sides of one architecture: the harness's cases, then the screens.
end_to_end() {
  local a="$1" start=$SECONDS t n passed=0 log screens
  local -A tp=()
  for t in menu install uninstall; do
    KM_E2E_BINARY="$here/build-windows-$a/kmsetup.exe" KM_E2E_RUNNER="$runner" "build/tests/e2e_${t}_test" \
      --gtest_brief=1 --gtest_filter="$wine_filter" >"$logs/e2e-$a-$t.log" 2>&1 &
    tp[$t]=$!
  done
  for t in menu install uninstall; do
    wait "${tp[$t]}" || fail "the end-to-end $t tests failed under wine ($a):" "$logs/e2e-$a-$t.log"
    n="$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$logs/e2e-$a-$t.log")"
    passed=$((passed + ${n:-0}))
  done
  [ "$passed" -eq "${#wine_cases[@]}" ] || fail "$a: $passed of ${#wine_cases[@]} end-to-end cases passed under wine"
  echo "windows $a: $passed end-to-end cases in wine's console passed in $((SECONDS - start)) s"
  start=$SECONDS
  log="$logs/screens-$a.log"
  KM_WINE_BINARY="$here/build-windows-$a/kmsetup.exe" KM_WINE_RUNNER="$runner" build/tests/e2e_windows_screens \
    --gtest_brief=1 >"$log" 2>&1 || fail "$a: the screens differ from the Linux build's:" "$log"
  grep -q '^\[  PASSED  \] 6 tests' "$log" || fail "$a: the screens were not all compared:" "$log"
  screens="$(sed -n 's/^screens matched: //p' "$log" | awk '{ n += $1 } END { print n + 0 }')"
  echo "windows $a: $screens screens as the Linux build's, cell for cell, in $((SECONDS - start)) s"
}
# The architectures side by side (the tests mostly wait on terminals).
declare -A ends=()
for a in "${archs[@]}"; do
  end_to_end "$a" >"$logs/end-$a.out" 2>"$logs/end-$a.err" &
  ends[$a]=$!
done
broken=0
for a in "${archs[@]}"; do
  if wait "${ends[$a]}"; then cat "$logs/end-$a.out"; else broken=1; cat "$logs/end-$a.out" "$logs/end-$a.err" >&2; fi
done
[ "$broken" -eq 0 ] || exit 1

#!/usr/bin/env bash
# The layer check on small trees: a clean one passes, and each kind of
# break is found and named.
set -uo pipefail
check="$(cd "$(dirname "$0")/.." && pwd)/tools/check_layers.sh"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failures=0

# A tree with one file per folder, each including the one below it.
clean_tree() {
  rm -rf "$tmp/src"
  mkdir -p "$tmp/src"/{app,install,uninstall,program,records,console,platform/term,platform/dos}
  echo '#include "install/a.h"' >"$tmp/src/app/main.cpp"
  echo '#include "program/a.h"' >"$tmp/src/install/a.h"
  echo '#include "records/a.h"' >"$tmp/src/uninstall/a.h"
  printf '#include "platform/term/a.h"\n#include "upward_calls.h"\n' >"$tmp/src/program/a.h"
  echo '#include "platform/dos/a.h"' >"$tmp/src/records/a.h"
  echo '#include "platform/term/a.h"' >"$tmp/src/console/a.h"
  printf '#include <unistd.h>\n#include "upward_calls.h"\n' >"$tmp/src/platform/term/a.h"
  : >"$tmp/src/platform/dos/a.h"
  printf '#include <fcntl.h>\n#include "platform/dos/a.h"\n' >"$tmp/src/platform/dos/a_posix.cpp"
  : >"$tmp/src/upward_calls.h"
}

expect() {  # expect pass|fail "what" [text the report must hold]
  local want="$1" what="$2" text="${3:-}" out rc
  out="$("$check" "$tmp/src" 2>&1)"
  rc=$?
  if { [ "$want" = pass ] && [ $rc -ne 0 ]; } || { [ "$want" = fail ] && [ $rc -eq 0 ]; } ||
     { [ -n "$text" ] && [[ "$out" != *"$text"* ]]; }; then
    echo "FAIL: $what (exit $rc): $out"
    failures=$((failures + 1))
  fi
}

clean_tree
expect pass "a tree whose includes run downward"

clean_tree
echo '#include "app/main_menu.h"' >>"$tmp/src/program/a.h"
expect fail "an upward include" "program/a.h includes app/main_menu.h"

clean_tree
echo '#include "install/a.h"' >>"$tmp/src/uninstall/a.h"
expect fail "an include between folders side by side" "install is not below uninstall"

clean_tree
echo '#include "program/a.h"' >>"$tmp/src/platform/dos/a.h"
expect fail "the platform calling up through an include" "program is not below platform/dos"

clean_tree
echo '#include <sys/stat.h>' >>"$tmp/src/records/a.h"
expect fail "a POSIX header outside the platform" "records/a.h includes a POSIX header"

clean_tree
echo '#include <fcntl.h>' >>"$tmp/src/platform/dos/a.h"
expect fail "a DOS file beside the held folders that calls the host" "platform/dos/a.h reaches the host"

clean_tree
echo '#include "platform/host/host_calls.h"' >"$tmp/src/platform/dos/b.cpp"
expect fail "a DOS file that makes host calls itself" "platform/dos/b.cpp reaches the host"

clean_tree
printf 'void Read() {\n  FILE* f = fopen("KELMOOR.CFG", "r");\n}\n' >>"$tmp/src/install/a.h"
expect fail "a planted fopen in install" "install/a.h:3 calls fopen outside the platform"

clean_tree
echo 'int n = std::fopen ("x", "r") != nullptr;' >>"$tmp/src/uninstall/a.h"
expect fail "std::fopen" "uninstall/a.h:2 calls std::fopen outside the platform"

clean_tree
printf 'struct stat st;\nint k = ::stat("x", &st);\n' >>"$tmp/src/records/a.h"
expect fail "a call of the global stat" "records/a.h:3 calls ::stat outside the platform"

for call in 'open("x", 0)' 'unlink("x")' 'rename("a", "b")' 'getcwd(buf, 9)' 'mkdir("x", 0)' 'access("x", 0)' \
            'opendir("x")' 'readlink("x", buf, 9)' 'chdir("x")' 'remove("x")'; do
  clean_tree
  echo "void F() { $call; }" >>"$tmp/src/console/a.h"
  expect fail "a call of ${call%%(*}" "console/a.h:2 calls ${call%%(*} outside the platform"
done

clean_tree
echo 'std::ifstream in("KELMOOR.CFG");' >>"$tmp/src/program/a.h"
expect fail "a C++ file stream" "program/a.h:3 calls std::ifstream outside the platform"

clean_tree
cat >>"$tmp/src/console/a.h" <<'EOF'
// fopen("x") in a comment, /* stat(p) */ and in strings:
/* unlink(x);
   rmdir(y); */
const char* text = "open(x) and \"unlink(y)\"";
const char* raw = R"(rename(a, b) "stat(x)")";
char c = '(';
int n = host::open("x", 0) + file.open(1) + p->stat(2) + Open(3) + remove_prefix(4);
EOF
printf 'int Call() { return open("x", 0) + ::stat("x", 0); }\n' >>"$tmp/src/platform/dos/a.h"
expect pass "seam calls, members, comments and strings, and the platform's own calls"

clean_tree
mkdir -p "$tmp/src/platform/win32"
printf '#include <windows.h>\n#include "platform/term/a.h"\n#include "platform/dos/a.h"\n' >"$tmp/src/platform/win32/a.cpp"
expect pass "the Windows host including windows.h and both interfaces below it"

clean_tree
echo '#include <Windows.h>' >>"$tmp/src/platform/dos/a.h"
expect fail "a Windows header outside platform/win32" "platform/dos/a.h includes a Windows header"

clean_tree
mkdir -p "$tmp/src/platform/win32"
: >"$tmp/src/platform/win32/a.h"
echo '#include "platform/win32/a.h"' >>"$tmp/src/platform/term/a.h"
expect fail "the terminal calling up into the Windows host" "platform/win32 is not below platform/term"

clean_tree
mkdir -p "$tmp/src/extra"
: >"$tmp/src/extra/a.h"
expect fail "a folder in no layer" "extra is in no layer"

[ $failures -eq 0 ] && echo "layer check: all cases behave"
exit $((failures > 0))

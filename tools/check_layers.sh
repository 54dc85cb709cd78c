#!/usr/bin/env bash
# Checks the layers of the source tree: an include between two folders of
# src/ runs from a higher layer to a strictly lower one, so the include graph
# between folders can have no cycle; and only the platform includes POSIX
# headers or calls the C library's file, directory and stream functions
# (fopen, open, stat, opendir, unlink, getcwd, ..., std::fopen too; a call
# through the seam, host::open, is no such call), or uses the C++ library's
# files and streams (std::filesystem, std::ifstream, std::cout, ...); and
# only platform/win32 includes Windows headers.
# Usage: tools/check_layers.sh [SRC_DIR]   (exit 1 and a list when broken)
set -euo pipefail
src="${1:-$(cd "$(dirname "$0")/.." && pwd)/src}"

# Top first. Folders on one line stand side by side and include nothing of
# each other. platform/win32 implements the terminal's and the DOS layer's
# interfaces for Windows, so it stands above both. "." is src/ itself: the upward calls, declared for both sides.
layers=(
  "app"
  "install uninstall"
  "program records console"
  "platform/win32"
  "platform/term platform/dos"
  "platform/charset platform/host"
  "."
)

# Prints "<line>: <name>" for each such call in the file on standard input;
# comments, strings and character literals do not count.
read -r -d '' file_calls <<'PERL' || true
use strict;
use warnings;
local $/;
my $text = <STDIN>;
$text =~ s{R"([^(\s"\\]{0,16})\(.*?\)\1"|/\*.*?\*/|//[^\n]*|"(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*'}{
  (my $kept = $&) =~ s/[^\n]//g; $kept
}gse;
my $calls = join "|", qw(
  fopen fopen64 freopen fdopen fclose fread fwrite fgets fputs fprintf printf puts perror tmpfile tmpnam
  open open64 openat openat2 creat close read write pread pwrite lseek fsync fdatasync truncate ftruncate
  stat stat64 lstat fstat fstatat statx access faccessat euidaccess
  opendir fdopendir readdir closedir getdents64 scandir ftw nftw
  unlink unlinkat rename renameat renameat2 remove link linkat symlink symlinkat readlink readlinkat realpath
  getcwd get_current_dir_name chdir fchdir mkdir mkdirat mkfifo mknod rmdir mkstemp mkostemp mkdtemp
  chmod fchmod fchmodat chown fchown lchown fchownat flock utime utimes utimensat futimens dup dup2 pipe);
while ($text =~ /(?<![\w.:>])((?:std)?::)?\b($calls)\s*\(/g) {
  my $line = 1 + (substr($text, 0, $-[0]) =~ tr/\n//);
  print "$line: ", ($1 // ""), "$2\n";
}
while ($text =~ /\bstd::(filesystem|ifstream|ofstream|fstream|cout|cerr|clog|cin)\b/g) {
  my $line = 1 + (substr($text, 0, $-[0]) =~ tr/\n//);
  print "$line: std::$1\n";
}
PERL

rank_of() {
  local i folder
  for i in "${!layers[@]}"; do
    for folder in ${layers[$i]}; do
      if [ "$folder" = "$1" ]; then
        echo $(( ${#layers[@]} - i ))
        return
      fi
    done
  done
  echo 0
}

folder_of() {  # a path below src/ to its folder
  local dir
  dir="$(dirname "$1")"
  echo "${dir#./}"
}

broken=0
edges=""
while IFS= read -r file; do
  rel="${file#"$src"/}"
  from="$(folder_of "$rel")"
  from_rank="$(rank_of "$from")"
  if [ "$from_rank" = 0 ]; then
    echo "$rel: the folder $from is in no layer (add it to tools/check_layers.sh)"
    broken=1
    continue
  fi
  while IFS= read -r target; do
    [ -n "$target" ] || continue
    to="$(folder_of "$target")"
    [ "$to" = "$from" ] && continue
    edges+="$from $to"$'\n'
    to_rank="$(rank_of "$to")"
    if [ "$to_rank" -ge "$from_rank" ]; then
      echo "$rel includes $target: $to is not below $from"
      broken=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
  case "$from" in
    platform/*) ;;
    *)
      if grep -En '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(unistd|fcntl|poll|termios|pty|dirent|signal|pthread|sys/[^>]*|linux/[^>]*)\.h>' "$file" >/dev/null; then
        echo "$rel includes a POSIX header outside the platform"
        broken=1
      fi
      while IFS= read -r call; do
        [ -n "$call" ] || continue
        echo "$rel:${call%%: *} calls ${call#*: } outside the platform (host calls go through the seam)"
        broken=1
      done < <(perl -e "$file_calls" <"$file")
      ;;
  esac
  # The DOS layer reaches the host only through its held folders, whose
  # POSIX implementation is in the files named so (another host's beside it).
  case "$rel" in
    platform/dos/*_posix.cpp | platform/dos/posix_*.h) ;;
    platform/dos/*)
      if grep -En '^[[:space:]]*#[[:space:]]*include[[:space:]]*(<(unistd|fcntl|poll|termios|pty|dirent|signal|pthread|sys/[^>]*|linux/[^>]*)\.h>|"platform/host/host_calls\.h")' "$file" >/dev/null; then
        echo "$rel reaches the host beside the held folders (only platform/dos/*_posix.cpp may)"
        broken=1
      fi
      ;;
  esac
  if [ "$from" != platform/win32 ] &&
     grep -Ein '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(windows|winbase|winioctl|winnt|wincon|fileapi|io|direct|process|conio)\.h>' "$file" >/dev/null; then
    echo "$rel includes a Windows header outside platform/win32"
    broken=1
  fi
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) | sort)

if [ "$broken" = 0 ]; then
  echo "layers: $(printf '%s' "$edges" | sort -u | wc -l) includes between folders, all downward"
fi
exit "$broken"

#!/usr/bin/env bash
# Builds kmsetup and runs it for real in a sample host-game folder:
#   sample/C            mapped as drive C:
#   sample/C/LORD       the host game, with 3RDPARTY.DAT and LOGNOW.TXT
#   sample/C/LORD/KELMOOR  the module, with the installer as KMSETUP.EXE
# The installer starts in C:\LORD\KELMOOR; answer C:\LORD at its prompt.
# A missing host or module folder is made anew (after an uninstall the
# module folder is gone, as if the sysop unpacked the module again);
# --fresh makes the whole sample anew.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/tools/deps.sh"
cmake --preset default -S "$here" >/dev/null
cmake --build "$here/build" -j"$(nproc)" --target kmsetup >/dev/null

sample="$here/sample"
[ "${1:-}" = "--fresh" ] && rm -rf "$sample"
lord="$sample/C/LORD"
module="$lord/KELMOOR"
crlf() { printf '%s\r\n' "$@"; }
if [ ! -d "$lord" ]; then
  mkdir -p "$lord"
  crlf 'C:\LORD\WOODS\WOODS.EXE *' '`@The Whispering Woods' \
       'C:\LORD\FORGE\FORGE.EXE *' '`@The Smithy of Old Tam' > "$lord/3RDPARTY.DAT"
  crlf '`2The realm is quiet this morning.' '`%***' > "$lord/LOGNOW.TXT"
fi
if [ ! -d "$module" ]; then
  mkdir -p "$module"
  crlf 'stand-in for the module game' > "$module/KELMOOR.EXE"
  crlf 'Kelmoor Restaurant & Tavern: documentation stand-in' > "$module/KELMOOR.DOC"
  printf 'players\0\0\0' > "$module/BARPLYR.DAT"
  crlf 'chat log' > "$module/LOCCHAT.TXT"
fi
cp "$here/build/kmsetup" "$module/KMSETUP.EXE"
cd "$module"
echo "kmsetup in $module (drive C: is $sample/C); answer C:\\LORD at the directory prompt."
export KMSETUP_DRIVE_C="$sample/C"
set +e
./KMSETUP.EXE
code=$?
echo "kmsetup ended with exit code $code"
exit $code

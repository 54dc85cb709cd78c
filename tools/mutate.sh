#!/usr/bin/env bash
# The mutation run over src/: builds each mutant in a private copy of the
# tree and runs the test suite of the normal build against it; writes
# tools/mutation/report.md. Options: tools/mutate.sh --help.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/tools/deps.sh" ninja-build python3
exec python3 "$here/tools/mutation/mutate.py" "$@"

#!/usr/bin/env bash
# Builds NUXAINFO, makes a demo BBS in a scratch directory, runs the
# interview in this terminal, and shows where the answers went.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
echo "Building nuxainfo and the demo BBS maker in $top/build ..."
cmake -S "$top" -B "$top/build" >/dev/null
cmake --build "$top/build" -j2 --target nuxainfo mkbbs
bbs=$(mktemp -d /tmp/nuxademo.XXXXXX)
echo
"$top/build/mkbbs" "$bbs" --user 3 --ansi
echo
echo "Starting the interview as BOARD RUNNER (level 50), with the sysop question"
echo "and /L90."
echo "Press Enter to begin..."
read -r _
cd "$bbs"
status=0
"$top/build/nuxainfo" /S /L90 || status=$?
printf '\n\nnuxainfo ended with status %d.\n\n' "$status"
"$top/build/mkbbs" --show "$bbs"
printf '\nThe day'\''s sysop log:\n  %s\n' "$(ls "$bbs"/gfiles/*.log)"
cat "$bbs"/gfiles/*.log
printf '\nThe demo BBS stays in %s. For the reader:\n' "$bbs"
printf '  cd %s\n  %s /R\n' "$bbs" "$top/build/nuxainfo"

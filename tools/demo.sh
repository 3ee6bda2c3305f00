#!/usr/bin/env bash
# Builds NUXAINFO, makes a demo BBS in a scratch directory, runs the
# interview in this terminal, and shows where the answers went.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

# The demo needs a compiler, CMake, make and nlohmann-json's headers, nothing
# else: it builds only the door and the demo BBS maker, in a directory of its
# own.
missing=()
command -v c++ >/dev/null 2>&1 || command -v g++ >/dev/null 2>&1 || missing+=(g++)
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v make >/dev/null 2>&1 || missing+=(make)
[ -f /usr/include/nlohmann/json.hpp ] || [ -f /usr/local/include/nlohmann/json.hpp ] ||
    missing+=(nlohmann-json3-dev)
if [ ${#missing[@]} -gt 0 ]; then
    names=${missing[*]}
    names=${names// /, }
    [ ${#missing[@]} -gt 1 ] && names="${names%, *} and ${missing[-1]}"
    echo "demo.sh: $names not found; the demo builds with g++, cmake, make and" \
        "nlohmann-json3-dev." >&2
    echo "On Debian or Ubuntu, as root: apt-get install g++ cmake make nlohmann-json3-dev" >&2
    exit 1
fi

build=$top/build-demo
echo "Building nuxainfo and the demo BBS maker in $build ..."
cmake -S "$top" -B "$build" -DNUXA_EXPORT=OFF >/dev/null
cmake --build "$build" -j2 --target nuxainfo mkbbs
bbs=$(mktemp -d /tmp/nuxademo.XXXXXX)
echo
"$build/mkbbs" "$bbs" --user 3 --ansi
echo
echo "Starting the interview as BOARD RUNNER (level 50), with the sysop question"
echo "and /L90."
echo "Press Enter to begin..."
read -r _
cd "$bbs"
status=0
"$build/nuxainfo" /S /L90 || status=$?
printf '\n\nnuxainfo ended with status %d.\n\n' "$status"
"$build/mkbbs" --show "$bbs"
printf '\nThe day'\''s sysop log:\n  %s\n' "$(ls "$bbs"/gfiles/*.log)"
cat "$bbs"/gfiles/*.log
printf '\nThe demo BBS stays in %s. For the reader:\n' "$bbs"
printf '  cd %s\n  %s /R\n' "$bbs" "$build/nuxainfo"

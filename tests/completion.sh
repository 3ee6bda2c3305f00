#!/usr/bin/env bash
# Runs the bash completion of nuxainfo and nuxaexport on typed words and
# checks what they offer: the switches, the paths glued to /C and /F, the
# options of the export tool, and nothing where a number is wanted.
# Usage: completion.sh DIR, the directory that holds the completion files.
set -u
dir=$1
source "$dir/nuxainfo" || exit 1
source "$dir/nuxaexport" || exit 1

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bbs" "$scratch/my bbs"
: >"$scratch/bfile"

passed=0 failed=0
# check FUNCTION 'EXPECTED' WORD...: completes the last word after the
# others; EXPECTED is the offers joined by '|', in order.
check() {
    local fn=$1 want=$2 got
    shift 2
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$fn" 2>/dev/null
    got=$(IFS='|'; echo "${COMPREPLY[*]}")
    if [[ $got == "$want" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAIL: %s: completing %q\n  want: %s\n  got:  %s\n' \
            "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "$want" "$got"
    fi
}

s=$scratch
# The export tool: its options, --last and --spreadsheet among them and the
# refused --since not; a directory for --bbs, a file for --file, no guess
# for a number.
check _nuxaexport '--law|--last' nuxaexport --l
check _nuxaexport '--spreadsheet|--sysops' nuxaexport --csv --s
check _nuxaexport '' nuxaexport --since
check _nuxaexport "$s/bbs" nuxaexport --bbs "$s/b"
check _nuxaexport "$s/bbs|$s/bfile" nuxaexport --file "$s/b"
check _nuxaexport '' nuxaexport --last ''
check _nuxaexport '' nuxaexport --user ''
# The spreadsheet's file, and the columns by name, one after another.
check _nuxaexport '--xlsx' nuxaexport --x
check _nuxaexport "$s/bbs|$s/bfile" nuxaexport --xlsx "$s/b"
check _nuxaexport '--csv|--columns|--check' nuxaexport --c
check _nuxaexport 'alias|all' nuxaexport --columns al
check _nuxaexport 'record,alias' nuxaexport --columns record,al
check _nuxaexport 'law,number|law,nuxa1|law,nuxa2|law,nuxa3' nuxaexport --columns law,nu
check _nuxaexport '' nuxaexport --columns bogus

# The door: every switch after a slash, the long options after a dash, and
# the path right behind /C (directories only) and /F (files too).
check _nuxainfo '/A|/C|/F|/H|/L|/M|/R|/S' nuxainfo ''
check _nuxainfo '--quiet' nuxainfo /M --q
check _nuxainfo '-A|-C|-F|-H|-L|-M|-R|-S|--help|--version|--quiet' nuxainfo /S -
check _nuxainfo "/C$s/bbs/" nuxainfo "/C$s/b"
check _nuxainfo "-c$s/my\\ bbs/" nuxainfo "-c$s/m"
check _nuxainfo "/F$s/bbs/|/F$s/bfile " nuxainfo /M "/F$s/b"
cd "$s" || exit 1
check _nuxainfo '/Cbbs/|/Cmy\ bbs/' nuxainfo /C

echo "$passed passed, $failed failed"
((failed == 0))

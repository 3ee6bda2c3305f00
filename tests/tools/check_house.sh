#!/bin/bash
# The house's rules, read from the sources: each folder is one library and
# includes only the folders below it (nuxainfo/ -> door/ -> host/ ->
# platform/; export/ -> host/; tools/ -> host/), only the drivers end the run
# with exit(), no mutable global is declared extern but the line's own, and
# nothing above platform/ reads errno.
#
#   tests/tools/check_house.sh [SOURCE-DIR]
#
# Prints each breach as FILE:LINE: what. Exits 0 when nothing breaks the
# rules, 1 otherwise.
set -u
cd "${1:-$(dirname "$0")/../..}" || exit 1

failed=0
# The folders each library may include, itself among them.
declare -A allowed=(
    [platform]="platform"
    [host]="host platform"
    [door]="door host platform"
    [nuxainfo]="nuxainfo door host platform"
    [export]="export host platform"
    [tools]="tools host platform"
)

# A source's lines without their // comments (a comment may name a call).
code() { sed -e 's#//.*##' "$1"; }

for dir in "${!allowed[@]}"; do
    for f in "$dir"/*.h "$dir"/*.cpp; do
        [ -f "$f" ] || continue
        while IFS=: read -r line inc; do
            top=${inc%%/*}
            case " ${allowed[$dir]} " in
            *" $top "*) ;;
            *)
                echo "$f:$line: includes $inc: $dir/ may include ${allowed[$dir]// /, } only"
                failed=1
                ;;
            esac
        done < <(code "$f" | grep -n -o -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' |
            sed -E 's/^([0-9]+):.*"([^"]+)"/\1:\2/')
    done
done

# Errors travel in the platform's results: nothing above it reads errno.
for f in host/* door/* nuxainfo/* export/*; do
    case "$f" in *.h | *.cpp) ;; *) continue ;; esac
    code "$f" | grep -n -w errno | while IFS=: read -r line _; do
        echo "$f:$line: errno read above the platform layer (its calls return the error)"
    done | grep . && failed=1
done

drivers=" nuxainfo/main.cpp nuxainfo/startup.cpp export/main.cpp "
for f in platform/* host/* door/* nuxainfo/* export/*; do
    case "$f" in *.h | *.cpp) ;; *) continue ;; esac
    case "$drivers" in *" $f "*) ;; *)
        # exit( and std::exit( end the run; _exit (the signal handler's) and
        # atexit are other words.
        code "$f" | grep -n -E '(^|[^[:alnum:]_])exit[[:space:]]*\(' |
            while IFS=: read -r line _; do
                echo "$f:$line: exit() outside the driver"
            done | grep . && failed=1
        ;;
    esac
    case "$f" in door/line.h | door/line.cpp) continue ;; esac
    code "$f" | grep -n -E '^[[:space:]]*extern[[:space:]]' |
        grep -v -E 'extern[[:space:]]+("C"|const[[:space:]]|constexpr[[:space:]])' |
        while IFS=: read -r line _; do
            echo "$f:$line: extern mutable global outside the line"
        done | grep . && failed=1
done

[ "$failed" = 0 ] && echo "the house holds"
exit "$failed"

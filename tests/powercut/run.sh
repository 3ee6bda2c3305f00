#!/usr/bin/env bash
# What a power cut leaves, for real: boots a Debian kernel in qemu, records every block write
# and flush of the real program's operations with the kernel's dm-log-writes target, rebuilds
# the disk as a cut would have left it at each flush and FUA point of each operation (and at
# seeded random parts of the writes after each), mounts each state, its journal replayed, and
# checks the files against those before and after the operation.
#
#   tests/powercut/run.sh [--fs "ext4 xfs btrfs"] [--subsets K] [--controls "all dirs"]
#                         [--jobs J] [--build DIR] [--memory MIB] [--cpus C]
#
# The VM is the one of tests/vm/vm.sh: it needs root and the network to Debian's packages
# once (the kernel, busybox, xfsprogs and btrfs-progs and what they link that the host lacks;
# the cache is NUXA_POWERCUT_CACHE, default /var/tmp/nuxa-powercut). In the VM, for each file
# system: a sparse disk under test and a log disk (loop devices on a tmpfs), dm-log-writes over
# them, the file system made and mounted through it so that only the program's own flushes
# reach the disk (no atime, journal commits and write-back an hour apart), two BBS
# directories (tests/powercut/powercut.cpp), and `dmsetup message ... mark` around each
# operation:
#   save         an interview's answers appended to an answer file
#   fresh-raise  an interview with a level raise into a fresh BBS: creates NUXADATA.DAT,
#                NUXADATA.LCK and the day's log, writes USER.LST and SMW.DAT
#   raise        the same where the files are there
#   edit         the reader: a field of a record edited
#   delete       the same reader, the record then deleted
#   maint        maintenance that drops two records
#   maint-left   maintenance again, over a TEMPDATA.DAT a cut-short run left
# Each state must hold, file by file, the old or the new file (the answer file whole, the
# user list and SMW.DAT record by record, the log with whole lines appended, the lock file
# empty; TEMPDATA.DAT may be anything); at the last flush before the operation's end mark
# every file must be the new one; and the file system's own read-only check must find it
# clean (e2fsck -fn, xfs_repair -n, btrfs check --readonly).
#
# The negative controls (--controls, default "all dirs") run the same operations with
# tests/powercut/nosync.cpp preloaded: every fsync a no-op, or only a directory's. Each must
# make states fail, or the test could not see what it checks.
#
# One table: a row per file system, control and operation with its flush points, the states
# checked and how many failed. Exit status 0 when every state of the real runs held and every
# control failed somewhere, 1 otherwise, 77 when this machine cannot run the VM.
set -euo pipefail

self=$(readlink -f "$0")
src=$(dirname "$(dirname "$(dirname "$self")")")
# shellcheck source=tests/vm/vm.sh
. "$src/tests/vm/vm.sh"

out=/nuxa-results
ops="save fresh-raise raise edit delete maint maint-left"

# ---- Inside the VM ---------------------------------------------------------------------------

declare -A size=([ext4]=64M [xfs]=320M [btrfs]=256M)
declare -A mount_opts=([ext4]="noatime,commit=3600" [xfs]="noatime" [btrfs]="noatime,commit=3600")

make_fs() {
    case $1 in
    ext4) mkfs.ext4 -q -F -E nodiscard,lazy_itable_init=0,lazy_journal_init=0 "$2" ;;
    xfs) mkfs.xfs -q -f -K "$2" ;;
    btrfs) mkfs.btrfs -q -f -K "$2" ;;
    esac
}

fs_check() {
    case $1 in
    ext4) e2fsck -fn "$2" ;;
    xfs) xfs_repair -n -f "$2" ;;
    btrfs) btrfs check --readonly "$2" ;;
    esac
}

mark() {
    dmsetup message pc 0 mark "$1"
}

# The files of both BBS directories as they are now, for the check.
snapshot() {
    mkdir -p "$1"
    cp -a /mnt/test/a /mnt/test/b "$1/"
}

# Between the reader's edit and its delete (powercut run edit --hook): the edit ends and
# the delete begins.
between() {
    local w=$1
    mark edit-end
    snapshot "$w/ref/edit/new"
    sync
    snapshot "$w/ref/delete/old"
    mark delete-start
}

# The operations on one file system, every block write logged.
record() {
    local fs=$1 control=$2 w=$3 disk logdev op shim=()
    [ "$control" = none ] || shim=(--shim "$build/libnosync.so" --nosync "$control")
    truncate -s "${size[$fs]}" "$w/disk.img"
    truncate -s 2G "$w/log.img"
    disk=$(losetup -f --show "$w/disk.img")
    logdev=$(losetup -f --show "$w/log.img")
    dmsetup create pc --table "0 $(blockdev --getsz "$disk") log-writes $disk $logdev"
    make_fs "$fs" /dev/mapper/pc
    mkdir -p /mnt/test
    mount -o "${mount_opts[$fs]}" /dev/mapper/pc /mnt/test
    "$build/powercut" setup /mnt/test
    sync
    for op in save fresh-raise raise edit maint maint-left; do
        [ "$op" = maint-left ] && "$build/powercut" leave /mnt/test && sync
        snapshot "$w/ref/$op/old"
        mark "$op-start"
        case $op in
        edit)
            "$build/powercut" run edit /mnt/test "${shim[@]}" \
                --hook "bash $self --between $w"
            op=delete
            ;;
        maint-left) "$build/powercut" run maint /mnt/test "${shim[@]}" ;;
        *) "$build/powercut" run "$op" /mnt/test "${shim[@]}" ;;
        esac
        mark "$op-end"
        snapshot "$w/ref/$op/new"
        sync
    done
    umount /mnt/test
    dmsetup remove pc
    losetup -d "$disk" "$logdev"
    rm "$w/disk.img"
}

# One worker's share of the states (every jobs-th line of the list, from its own index),
# built on a base image of its own that the replay moves forward. A line of its result per
# state: op, pass or fail.
worker() {
    local fs=$1 w=$2 me=$3 jobs=$4 at=-1 n=0 op upto from to seed final loop why
    local base=$w/base-$me.img work=$w/work-$me.img mnt=/mnt/state-$me
    mkdir -p "$mnt"
    : >"$w/result-$me"
    while read -r op upto from to seed final; do
        n=$((n + 1))
        [ $(((n - 1) % jobs)) = "$me" ] || continue
        if [ "$upto" -lt "$at" ] || [ "$at" -lt 0 ]; then
            rm -f "$base"
            truncate -s "${size[$fs]}" "$base"
            "$build/replaylog" "$w/log.img" replay "$base" 0 "$upto"
        elif [ "$upto" -gt "$at" ]; then
            "$build/replaylog" "$w/log.img" replay "$base" $((at + 1)) "$upto"
        fi
        at=$upto
        cp --sparse=always "$base" "$work"
        [ "$seed" = 0 ] || "$build/replaylog" "$w/log.img" subset "$work" "$from" "$to" "$seed"
        why=
        loop=$(losetup -f --show "$work")
        local opts=${mount_opts[$fs]}
        [ "$fs" = xfs ] && opts=$opts,nouuid
        if ! mount -o "$opts" "$loop" "$mnt" 2>"$w/mount-$me.err"; then
            why="does not mount: $(tr '\n' ' ' <"$w/mount-$me.err")"
        else
            local args=("$w/ref/$op/old" "$w/ref/$op/new" "$mnt")
            [ "$final" = 1 ] && args+=(--final)
            why=$("$build/powercut" check "${args[@]}" | tr '\n' ';') || why=${why:-check failed}
            umount "$mnt"
        fi
        losetup -d "$loop"
        [ "$fs" = btrfs ] && btrfs device scan --forget >/dev/null 2>&1
        if ! fs_check "$fs" "$work" >"$w/fsck-$me.log" 2>&1; then
            why="$why fsck: $(grep -v '^$' "$w/fsck-$me.log" | tail -3 | tr '\n' ' ')"
        fi
        if [ -z "$why" ]; then
            echo "$op pass" >>"$w/result-$me"
        else
            echo "$op fail" >>"$w/result-$me"
            echo "$op state $upto ${from}-$to seed $seed final $final: $why" >>"$w/failures"
        fi
    done <"$w/states"
    rm -f "$base" "$work"
}

# The states of every operation, checked by the workers; a row per operation.
replay() {
    local fs=$1 control=$2 w=$3 op jobs=$jobs me points states failed
    [ "$fs" = btrfs ] && jobs=1 # copies of one btrfs (one fsid) cannot be mounted at once
    "$build/replaylog" "$w/log.img" list >"$w/entries"
    : >"$w/states"
    for op in $ops; do
        "$build/replaylog" "$w/log.img" states "$op-start" "$op-end" "$subsets" |
            sed "s/^/$op /" >>"$w/states"
    done
    : >"$w/failures"
    for ((me = 0; me < jobs; ++me)); do worker "$fs" "$w" "$me" "$jobs" & done
    wait
    for op in $ops; do
        local s e
        s=$(awk -v m="$op-start" '$2 ~ /M/ && $5 == m { print $1 }' "$w/entries")
        e=$(awk -v m="$op-end" '$2 ~ /M/ && $5 == m { print $1 }' "$w/entries")
        points=$(awk -v s="$s" -v e="$e" '$1 > s && $1 < e && $2 ~ /^(F|.U)/ { n++ } END { print n + 0 }' \
            "$w/entries")
        states=$(cat "$w"/result-* | grep -c "^$op " || true)
        failed=$(cat "$w"/result-* | grep -c "^$op fail" || true)
        printf '%-6s %-8s %-11s %6s %6s %6s\n' "$fs" "$control" "$op" "$points" "$states" \
            "$failed" >>"$out/table"
    done
    cp "$w/failures" "$out/failures-$fs-$control.log"
    cp "$w/entries" "$out/entries-$fs-$control"
    cp "$w/states" "$out/states-$fs-$control"
}

guest() {
    # shellcheck disable=SC1091
    . "$out/args"
    export DM_DISABLE_UDEV=1
    vm_guest_mounts
    mkdir -p /pc
    mount -t tmpfs -o size=90% tmpfs /pc
    local m fs control w
    for m in loop dm-mod dm-log-writes ext4 xfs btrfs; do modprobe "$m"; done
    # Write-back and the file systems' own timers an hour or more apart: what reaches the disk
    # is what the program flushes (and what the test syncs between operations).
    sysctl -qw vm.dirty_writeback_centisecs=0 vm.dirty_expire_centisecs=360000
    sysctl -qw fs.xfs.xfssyncd_centisecs=720000
    for fs in $fss; do
        for control in none $controls; do
            w=/pc/$fs-$control
            mkdir -p "$w"
            local t0=$SECONDS
            # A shell of its own, so that set -e holds in it: any step that fails ends it.
            if ! bash -x "$self" --record "$fs" "$control" "$w" >"$out/record-$fs-$control.log" 2>&1; then
                echo "$fs $control: the operations failed (record-$fs-$control.log)" >>"$out/errors"
                umount /mnt/test 2>/dev/null || true
                dmsetup remove pc 2>/dev/null || true
                losetup -D
                rm -rf "$w"
                continue
            fi
            echo "$fs $control: recorded in $((SECONDS - t0)) s" >>"$out/times"
            t0=$SECONDS
            replay "$fs" "$control" "$w" 2>"$out/replay-$fs-$control.log"
            echo "$fs $control: replayed in $((SECONDS - t0)) s" >>"$out/times"
            rm -rf "$w"
        done
    done
}

case "${1:-}" in
--between)
    between "$2"
    exit 0
    ;;
--record)
    # shellcheck disable=SC1091
    . "$out/args"
    record "$2" "$3" "$4"
    exit 0
    ;;
--guest-body)
    guest
    exit 0
    ;;
--guest)
    export PATH=/usr/sbin:/usr/bin:/sbin:/bin
    bash "$self" --guest-body >"$out/guest.log" 2>&1 ||
        echo "the guest's script failed (guest.log)" >>"$out/errors"
    vm_guest_end
    ;;
esac

# ---- On the host -----------------------------------------------------------------------------

fss="ext4 xfs btrfs" subsets=2 controls="all dirs" build="$src/build" memory=4096 cpus=4 jobs=
while [ $# -gt 0 ]; do
    case "$1" in
    --fs) fss=$2 ;;
    --subsets) subsets=$2 ;;
    --controls) controls=$2 ;;
    --jobs) jobs=$2 ;;
    --build) build=$(readlink -f "$2") ;;
    --memory) memory=$2 ;;
    --cpus) cpus=$2 ;;
    *)
        sed -n '8,9p' "$self" >&2
        exit 2
        ;;
    esac
    shift 2
done
jobs=${jobs:-$cpus}

t_start=$SECONDS
for f in nuxainfo powercut replaylog libnosync.so; do
    if [ ! -e "$build/$f" ]; then
        echo "powercut: $build/$f is missing: build with -DNUXA_TESTS=ON first" >&2
        exit 2
    fi
done

# shellcheck disable=SC2046
vm_prepare powercut "${NUXA_POWERCUT_CACHE:-/var/tmp/nuxa-powercut}" "$(vm_kernel_package)" \
    busybox-static xfsprogs btrfs-progs \
    $(vm_missing e2fsprogs dmsetup libdevmapper1.02.1 libinih1 liburcu8 libedit2 liblzo2-2 \
        libzstd1 libext2fs2 libcom-err2 libudev1 libblkid1 libuuid1 zlib1g)

results=$(mktemp -d /var/tmp/nuxa-powercut-results.XXXXXX)
cat >"$results/args" <<EOF
fss="$fss" subsets=$subsets controls="$controls" jobs=$jobs build="$build"
EOF
: >"$results/table"

vm_run "$self" "$results" "$memory" "$cpus" "${NUXA_POWERCUT_TIMEOUT:-5400}"

{
    echo "Power cuts in a VM (accel: ${vm_accel:-none}, $cpus CPUs, kernel $vm_kver):" \
        "$subsets random part(s) after each flush point, controls: ${controls:-none}"
    printf '%-6s %-8s %-11s %6s %6s %6s\n' fs control operation points states failed
    cat "$results/table"
    [ ! -f "$results/times" ] || cat "$results/times"
} | tee "$results/report"

status=0
if [ -z "$vm_accel" ]; then
    echo "powercut: the VM did not boot (see $results/console.log)"
    status=1
elif [ ! -f "$results/done" ]; then
    echo "powercut: the VM stopped before the end (see $results/console.log)"
    status=1
fi
if [ -s "$results/errors" ]; then
    cat "$results/errors"
    status=1
fi
# Every state of the real runs held; every control failed somewhere on each file system.
for fs in $fss; do
    rows=$(awk -v f="$fs" '$1 == f && $2 == "none"' "$results/table")
    if [ -z "$rows" ]; then
        echo "powercut: $fs: no states checked"
        status=1
    elif awk '$6 > 0 || $5 == 0 { bad = 1 } END { exit !bad }' <<<"$rows"; then
        echo "powercut: $fs: states failed, or an operation had none (failures-$fs-none.log):"
        head -20 "$results/failures-$fs-none.log" 2>/dev/null || true
        status=1
    fi
    for control in $controls; do
        failed=$(awk -v f="$fs" -v c="$control" '$1 == f && $2 == c { n += $6 } END { print n + 0 }' \
            "$results/table")
        if [ "$failed" = 0 ]; then
            echo "powercut: $fs: the control '$control' failed no state: the test cannot see"
            status=1
        fi
    done
done
echo "powercut: $((SECONDS - t_start)) s in all; logs in $results"
exit "$status"

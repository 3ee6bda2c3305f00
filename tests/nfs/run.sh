#!/usr/bin/env bash
# The nodes across two NFS clients, for real: boots a Debian kernel in qemu, serves a BBS
# directory from the kernel NFS server on the VM's own loopback, and runs the checks below.
#
#   tests/nfs/run.sh [--nodes N] [--answers A] [--rounds R] [--cases "3 4.2 4.2+leases"]
#                    [--versions "3 4.2"] [--leases "off on"] [--delegations] [--full]
#                    [--build DIR] [--memory MIB] [--cpus C] [--then SCRIPT]
#
# --full is the 255-node mode (not CI's): 255 nodes, two rounds of each of NFSv3 and NFSv4.2
# with leases off and on. It took 17 minutes under emulation on 6 CPUs.
#
# The VM is the one of tests/vm/vm.sh: it needs root and the network to Debian's packages
# once (the kernel, busybox, the NFS server and client and what they link; the cache is
# NUXA_NFS_CACHE, default /var/tmp/nuxa-nfs). The export is a sparse ext4 image in the VM.
# Mount A is made in the VM's own network namespace, mount B from a second network and
# host-name namespace joined to it by a veth pair, so that B is a second NFS client, as a
# second machine would be.
#
# Each case is a protocol version, with the server's file leases off (the version alone) or on
# (VERSION+leases: fs.leases-enable=1, the server's default, under which it hands NFSv4
# clients delegations). The default cases are NFSv3 and NFSv4.2 without leases and NFSv4.2
# with them; --versions and --leases give every pair of the two lists instead (--delegations:
# leases on), --cases the list itself. For each case, rows of one table:
#   lock      a lock on NUXADATA.LCK held through mount A keeps a save through mount B
#             waiting; after the release it finishes with exactly one record
#   replace   a save through B waits on the answer file's own lock, held through A; the file
#             is then replaced by rename through A: the save's record is in the new file
#   nolock    the same as lock through a control mount without server locks (NFSv3 nolock,
#             also for the NFSv4 rows: NFSv4 has no such mode): the save must NOT wait,
#             which shows that the lock row can tell
#   direct    a raise and a save through A under strace: every read and write of USER.LST,
#             SMW.DAT, the day's log and NUXADATA.DAT on a descriptor with O_DIRECT; the same
#             in the server's own ext4 directory with none of it (see nfs_probe)
#   fallback  the same with the client refusing O_DIRECT (the fault shim): each of those
#             files' cache dropped after each of its locks, told once on the console
#   rpcs      the RPCs of one save through A, from the client's trace (tracefs): at most 14
#             over NFSv4.2, 12 over NFSv3, each named in the row
#   cost      what the direct reads and writes cost: the time of a save and of a raise, and
#             a save's RPCs, direct and through the client's cache (the fault shim's
#             nodirect), 10 of each one after the other
#   stress    build/stress_nodes across mounts A and B, maintenance looping through B
# Outcomes are read in the server's own directory, never through a mount whose cache may
# still lack a name. Exit status 0 when every row passed, 1 when one failed, 77 when this
# machine cannot run the VM at all (qemu without virtio-9p). --then SCRIPT runs SCRIPT in the
# VM once the server is up, instead of the checks, to look into a fault by hand (its output in
# then.log among the logs).
set -euo pipefail

self=$(readlink -f "$0")
src=$(dirname "$(dirname "$(dirname "$self")")")
# shellcheck source=tests/vm/vm.sh
. "$src/tests/vm/vm.sh"

# ---- Inside the VM ---------------------------------------------------------------------------

out=/nuxa-results

# One line of the table: check, case, pass/fail, counts, seconds.
row() {
    printf '%-8s %-10s %-4s %-80s %6s\n' "$1" "$2" "$3" "$4" "$5" >>"$out/table"
    [ "$3" = pass ] || echo 1 >"$out/failed"
}

guest_setup() {
    vm_guest_mounts
    # /tmp stays the host's (through the overlay, so still writable here): a
    # checkout or build under it must be seen as it is.
    for d in /run /var/lib/nfs /dev/shm; do
        mkdir -p "$d"
        mount -t tmpfs tmpfs "$d"
    done
    mkdir -p /var/lib/nfs/sm /var/lib/nfs/sm.bak /var/lib/nfs/v4recovery /run/netns /run/rpcbind
    hostname nfsserver
    # rpcbind gives up its root to this user; the host need not have it.
    grep -q '^_rpc:' /etc/passwd || echo '_rpc:x:999:65534::/run/rpcbind:/usr/sbin/nologin' >>/etc/passwd
    for m in loop ext4 veth sunrpc lockd nfsd nfs nfsv3 nfsv4; do modprobe "$m"; done
    ip link set lo up
    # The network of the VM's namespaces: 127.0.0.1 is the server's, and the pair reaches it
    # over 127.1.0.1 (root side) and 127.1.0.2 (B's side). Loopback addresses on the pair need
    # route_localnet, and lo keeps only 127.0.0.1 so the pair's addresses are not local.
    sysctl -qw net.ipv4.conf.all.route_localnet=1 net.ipv4.conf.default.route_localnet=1
    ip addr del 127.0.0.1/8 dev lo && ip addr add 127.0.0.1/32 dev lo
    touch /run/netns/b /run/netns/uts-b
    unshare --net=/run/netns/b --uts=/run/netns/uts-b true
    ip link add veth-a type veth peer name veth-b
    ip link set veth-b netns /run/netns/b
    ip addr add 127.1.0.1/32 dev veth-a
    ip link set veth-a up
    ip route add 127.1.0.2/32 dev veth-a src 127.1.0.1
    in_b sh -ec '
        hostname clientb
        sysctl -qw net.ipv4.conf.all.route_localnet=1 net.ipv4.conf.default.route_localnet=1
        ip link set lo up
        ip addr del 127.0.0.1/8 dev lo && ip addr add 127.0.0.1/32 dev lo
        ip addr add 127.1.0.2/32 dev veth-b
        ip link set veth-b up
        ip route add 127.1.0.1/32 dev veth-b src 127.1.0.2
        sysctl -qw net.ipv4.conf.veth-b.route_localnet=1'
    sysctl -qw net.ipv4.conf.veth-a.route_localnet=1
    # A short grace time, so that the server serves locks within seconds of its start (the
    # NFSv4 lease keeps its 90 s: a client slowed down by emulation must not lose its state).
    sysctl -qw fs.nfs.nlm_grace_period=10 || true
    truncate -s 16G /run/export.img
    mkfs.ext4 -q -F /run/export.img
    mkdir -p /srv/export /mnt/a /mnt/b /mnt/c
    mount -o loop /run/export.img /srv/export
    # fsid=0: the export is NFSv4's root, since the VM's own root (an overlay) cannot be.
    echo "/srv/export 127.0.0.0/8(rw,sync,no_subtree_check,no_root_squash,insecure,fsid=0)" \
        >/etc/exports
    mount -t nfsd nfsd /proc/fs/nfsd
    # The client's RPCs as trace events, for the rpcs row.
    mount -t tracefs nodev /sys/kernel/tracing 2>/dev/null || true
    # The daemons in the foreground (in the background of this shell), each with its own log.
    rpcbind -w -f >"$out/rpcbind.log" 2>&1 &
    sleep 1
    # The kernel registers its services (nfsd, and lockd for every namespace) through this
    # socket when it is there, which always reaches this rpcbind: client B's lockd would then
    # take the place of the server's. Without it, each namespace registers over its own
    # loopback with its own rpcbind.
    rm -f /run/rpcbind.sock
    rpc.statd -F -d --no-notify >"$out/statd.log" 2>&1 &
    exportfs -ra
    rpc.mountd -F >"$out/mountd.log" 2>&1 &
    sleep 1
    rpc.nfsd --grace-time 10 64
    rpcinfo -p 127.0.0.1
    # Client B's own rpcbind and status daemon, in its namespaces with their own state.
    in_b unshare --mount sh -ec '
        mount -t tmpfs tmpfs /run && mkdir -p /run/rpcbind
        mount -t tmpfs tmpfs /var/lib/nfs && mkdir -p /var/lib/nfs/sm /var/lib/nfs/sm.bak
        rpcbind -w -f >'"$out"'/rpcbind-b.log 2>&1 &
        sleep 1
        rpc.statd -F -d --no-notify >'"$out"'/statd-b.log 2>&1 &
        sleep 1
        rpcinfo -p 127.0.0.1'
    sleep 11 # the grace period
}

in_b() {
    nsenter --net=/run/netns/b --uts=/run/netns/uts-b "$@"
}

mount_all() {
    local v=$1 path=/
    [ "$v" = 3 ] && path=/srv/export
    timeout 120 mount -t nfs -o "vers=$v,hard" "127.0.0.1:$path" /mnt/a &&
        timeout 120 nsenter --net=/run/netns/b --uts=/run/netns/uts-b \
            mount -t nfs -o "vers=$v,hard" "127.1.0.1:$path" /mnt/b || return 1
    # The control: client B's own locks only, so the lock held through A cannot touch it.
    # NFSv3's nolock for every version: an NFSv4 mount has no such mode (it ignores
    # local_lock=all and still takes its locks on the server).
    timeout 120 nsenter --net=/run/netns/b --uts=/run/netns/uts-b \
        mount -t nfs -o "vers=3,hard,nosharecache,nolock" 127.1.0.1:/srv/export /mnt/c
}

umount_all() {
    in_b umount /mnt/c || true
    in_b umount /mnt/b || true
    umount /mnt/a || true
    rm -rf /srv/export/nuxa-test-*
}

guest() {
    # shellcheck disable=SC1091
    . "$out/args"
    local t0=$SECONDS v r started ok line
    # A shell of its own, so that set -e holds in it: any step that fails ends the set-up.
    if ! bash -ex "$self" --setup >"$out/setup.log" 2>&1; then
        row setup - fail "the VM's NFS set-up failed (setup.log)" "$((SECONDS - t0))"
        return
    fi
    row setup - pass "nfsd, rpcbind, statd; mount B from a second namespace" "$((SECONDS - t0))"
    if [ -n "$then" ]; then # a script of the developer's instead of the checks
        bash -x "$then" >"$out/then.log" 2>&1 || row then - fail "$then (then.log)" 0
        return
    fi
    local c v name leases
    for c in $cases; do
        v=${c%+leases} name=$c leases=0
        [ "$v" = "$c" ] || leases=1
        # Leases are looked at whenever the server would hand out a delegation, so the
        # setting holds from this case's mounts on.
        sysctl -qw fs.leases-enable="$leases"
        if ! mount_all "$v" >>"$out/setup.log" 2>&1; then
            row mount "$name" fail "could not mount (setup.log)" 0
            continue
        fi
        started=$SECONDS
        "$build/nfs_probe" --server /srv/export --mounts /mnt/a /mnt/b --control /mnt/c \
            --rounds "$probe_rounds" --version "$v" >"$out/probe-$name.log" 2>&1 || true
        for check in lock replace nolock direct fallback rpcs cost; do
            line=$(grep "^$check " "$out/probe-$name.log" | tail -1 || true)
            if [ -z "$line" ]; then
                row "$check" "$name" fail "no result (probe-$name.log)" "$((SECONDS - started))"
            else
                read -r _ ok rest <<<"$line"
                row "$check" "$name" "$ok" "${rest% *}" "${rest##* }"
            fi
        done
        for ((r = 1; r <= rounds; ++r)); do
            started=$SECONDS
            ok=fail
            if timeout 1800 "$build/stress_nodes" --nodes "$nodes" --answers "$answers" \
                --mounts /mnt/a /mnt/b --server /srv/export >"$out/stress-$name-$r.log" 2>&1; then
                ok=pass
            fi
            line=$(tail -1 "$out/stress-$name-$r.log")
            line=$(sed -n 's/.* [0-9.]* s; maintenance \([0-9]*\) complete, \([0-9]*\) busy, \([0-9]*\) other.*; \([0-9]*\) log lines, \([0-9]*\) messages; \([0-9]*\) lost, \([0-9]*\) silent; .*/\1 maint, \2 busy, \3 stopped; \4 log lines, \5 msgs; \6 lost, \7 silent/p' <<<"$line")
            [ -n "$line" ] || line="no summary (stress-$name-$r.log)"
            [ "$ok" = pass ] ||
                line="$(grep -c '^FAILED' "$out/stress-$name-$r.log" || true) FAILED; $line"
            row stress "$name" "$ok" "$nodes nodes: $line" "$((SECONDS - started))"
        done
        umount_all >>"$out/setup.log" 2>&1
    done
}

if [ "${1:-}" = --setup ]; then
    # shellcheck disable=SC1091
    . "$out/args"
    guest_setup
    exit 0
fi
if [ "${1:-}" = --guest ]; then
    export PATH=/usr/sbin:/usr/bin:/sbin:/bin
    guest || echo 1 >"$out/failed"
    vm_guest_end
fi

# ---- On the host -----------------------------------------------------------------------------
# One brace group, which bash reads whole before it runs any of it: an edit of this file
# during the run (which takes minutes) cannot change what the rest of the run does.
{

nodes=64 answers=2000 rounds=1 cases="3 4.2 4.2+leases" versions= leases= build="$src/build"
memory=8192 cpus=$(nproc) then=
while [ $# -gt 0 ]; do
    case "$1" in
    --nodes) nodes=$2 ;;
    --answers) answers=$2 ;;
    --rounds) rounds=$2 ;;
    --cases) cases=$2 ;;
    --versions) versions=$2 ;;
    --leases) leases=$2 ;;
    --build) build=$(readlink -f "$2") ;;
    --memory) memory=$2 ;;
    --cpus) cpus=$2 ;;
    --then) then=$(readlink -f "$2") ;;
    --delegations)
        leases=on
        shift
        continue
        ;;
    --full)
        nodes=255 rounds=2 versions="3 4.2" leases="off on"
        shift
        continue
        ;;
    *)
        sed -n '5,7p' "$self" >&2
        exit 2
        ;;
    esac
    shift 2
done
if [ -n "$versions" ] || [ -n "$leases" ]; then
    cases=
    for v in ${versions:-3 4.2}; do
        for l in ${leases:-off}; do
            case "$l" in
            on) cases+=" $v+leases" ;;
            off) cases+=" $v" ;;
            *)
                echo "nfs: --leases takes off and on" >&2
                exit 2
                ;;
            esac
        done
    done
fi
probe_rounds=$((rounds * 3))

t_start=$SECONDS
for f in nuxainfo stress_nodes nfs_probe tests/libfaultshim.so; do
    if [ ! -x "$build/$f" ]; then
        echo "nfs: $build/$f is missing: build with -DNUXA_TESTS=ON first" >&2
        exit 2
    fi
done

# The guest's packages; libraries only where the host lacks them (the host's root is below).
# shellcheck disable=SC2046
vm_prepare nfs "${NUXA_NFS_CACHE:-/var/tmp/nuxa-nfs}" "$(vm_kernel_package)" busybox-static \
    nfs-kernel-server nfs-common rpcbind \
    $(vm_missing libtirpc3 libtirpc-common libevent-core-2.1-7 libnfsidmap1 libwrap0 keyutils \
        libkeyutils1 libgssapi-krb5-2 libkrb5-3 libk5crypto3 libkrb5support0 libcom-err2 \
        libdevmapper1.02.1 libsqlite3-0 libcap2 libblkid1 libmount1 libuuid1)

results=$(mktemp -d /var/tmp/nuxa-nfs-results.XXXXXX)
cat >"$results/args" <<EOF
nodes=$nodes answers=$answers rounds=$rounds probe_rounds=$probe_rounds
cases="$cases" build="$build" then="$then"
EOF
: >"$results/table"

vm_run "$self" "$results" "$memory" "$cpus" "${NUXA_NFS_TIMEOUT:-5400}"
accel=$vm_accel
kver=$vm_kver

{
    echo "NFS in a VM (accel: ${accel:-none}, $cpus CPUs, kernel $kver): $nodes nodes," \
        "$answers answers, $rounds round(s), cases: ${cases# }"
    printf '%-8s %-10s %-4s %-80s %6s\n' check case ok counts s
    cat "$results/table"
} | tee "$results/report"
status=0
if [ -z "$accel" ]; then
    echo "nfs: the VM did not boot (see $results/console.log)"
    status=1
elif [ ! -f "$results/done" ]; then
    echo "nfs: the VM stopped before the end (see $results/console.log)"
    status=1
elif [ -f "$results/failed" ]; then
    status=1
fi
echo "nfs: $((SECONDS - t_start)) s in all; logs in $results"
exit "$status"
}

# shellcheck shell=bash
# The VM that the NFS and power-cut tests boot, sourced by their scripts: the machine's
# Debian kernel under qemu, a busybox initramfs that mounts the host's root read-only over
# virtio-9p under a tmpfs overlay (so the VM runs the host's build as it is), with the
# guest's own packages in a second 9p layer above it and a third, writable share that
# carries the results out. The VM has no network device.
#
# On the host it needs root and the network to Debian's packages once: it installs
# qemu-system-x86 when it is missing and takes the guest's packages with `apt-get download`,
# unpacked with `dpkg -x` into a scratch root that only the VM uses (kept in the cache, so a
# second run starts at once). Nothing is installed into the host's system and nothing starts
# on it but qemu.
#
# The host side, in order:
#   vm_prepare WHO CACHE PACKAGES...   root, qemu with 9p (exit 77 without), the guest root in
#                                      CACHE/root (vm_root, vm_kver, vm_kernel, vm_mods set)
#   vm_initrd FILE                     the initramfs
#   vm_run SCRIPT RESULTS MEMORY CPUS TIMEOUT
#                                      boots it (KVM when it boots, else emulation), runs
#                                      `bash SCRIPT --guest` as the guest's init with RESULTS
#                                      at /nuxa-results, and waits for the guest to end or
#                                      TIMEOUT seconds; vm_accel tells how it ran (empty: it
#                                      did not boot)
# In the guest:
#   vm_guest_mounts                    proc, sys, dev, devpts and the tmpfs the tools need
#   vm_guest_end                       flushes the results and powers the VM off
# A script run by vm_run ends with vm_guest_end.

vm_who=vm

vm_say() {
    echo "$vm_who: $*" >&2
}

# Packages whose files the host lacks: each name given that is not installed on the host.
vm_missing() {
    local p
    for p in "$@"; do
        dpkg -s "$p" >/dev/null 2>&1 || echo "$p"
    done
}

# The Debian kernel package that linux-image-amd64 stands for.
vm_kernel_package() {
    apt-cache depends linux-image-amd64 | sed -n 's/.*Depends: \(linux-image-[0-9].*\)/\1/p' |
        head -1
}

vm_prepare() {
    vm_who=$1
    local cache=$2
    shift 2
    if [ "$(id -u)" != 0 ]; then
        vm_say "needs root (qemu's 9p shares of the host's root, apt-get)"
        exit 2
    fi
    export DEBIAN_FRONTEND=noninteractive
    if ! command -v qemu-system-x86_64 >/dev/null; then
        apt-get update -qq
        apt-get install -y -qq qemu-system-x86 >/dev/null
    fi
    if ! qemu-system-x86_64 -device help 2>/dev/null | grep -q virtio-9p-pci; then
        vm_say "skipped: this qemu has no virtio-9p device"
        exit 77
    fi
    vm_root=$cache/root
    mkdir -p "$cache/debs"
    local want
    want=$(printf '%s\n' "$@" | sort -u)
    if [ ! -f "$vm_root/.complete" ] || [ "$(cat "$vm_root/.complete")" != "$want" ]; then
        vm_say "fetching the guest's packages into $cache"
        apt-get update -qq
        local p need=()
        for p in $want; do
            compgen -G "$cache/debs/${p}_*.deb" >/dev/null || need+=("$p")
        done
        if [ ${#need[@]} -gt 0 ]; then
            (cd "$cache/debs" && apt-get download -qq "${need[@]}" 2>&1 |
                grep -v '^W: Download is' || true)
        fi
        rm -rf "$vm_root"
        mkdir -p "$vm_root"
        for p in $want; do
            local deb
            for deb in "$cache/debs/${p}"_*.deb; do dpkg -x "$deb" "$vm_root"; done
        done
        # The host's /bin, /sbin, /lib are links into /usr: a real directory in the upper
        # layer would hide them, so the packages' files move below usr.
        local d
        for d in bin sbin lib lib64; do
            if [ -d "$vm_root/$d" ] && [ ! -L "$vm_root/$d" ]; then
                mkdir -p "$vm_root/usr/$d"
                cp -a "$vm_root/$d/." "$vm_root/usr/$d/"
                rm -rf "${vm_root:?}/$d"
            fi
        done
        # busybox loads the modules (the kernel asks for them through modprobe too).
        ln -sf /usr/bin/busybox "$vm_root/usr/sbin/modprobe"
        vm_kver=$(ls "$vm_root/usr/lib/modules")
        "$vm_root/usr/bin/busybox" depmod -b "$vm_root/usr" "$vm_kver"
        echo "$want" >"$vm_root/.complete"
    fi
    vm_kver=$(ls "$vm_root/usr/lib/modules")
    vm_kernel=$vm_root/boot/vmlinuz-$vm_kver
    vm_mods=$vm_root/usr/lib/modules/$vm_kver
}

# The initramfs: busybox and the modules for the 9p root and the overlay, then the host's
# root. Made anew each run (it takes a moment), so that it always goes with this script.
vm_initrd() {
    local out=$1 ir m
    ir=$(mktemp -d)
    mkdir -p "$ir/bin" "$ir/mods" "$ir/proc" "$ir/sys" "$ir/dev"
    cp "$vm_root/usr/bin/busybox" "$ir/bin/busybox"
    declare -A seen=()
    local order=()
    add_module() { # the module after everything it needs
        local mod=$1 dep
        [ -n "${seen[$mod]:-}" ] && return
        seen[$mod]=1
        for dep in $(sed -n "s|^$mod: *||p" "$vm_mods/modules.dep"); do add_module "$dep"; done
        order+=("$mod")
    }
    for m in virtio_pci 9pnet_virtio 9p overlay; do
        add_module "$(grep -o "^kernel/[^:]*/$m\.ko" "$vm_mods/modules.dep" | head -1)"
    done
    for m in "${order[@]}"; do cp "$vm_mods/$m" "$ir/mods/"; done
    printf '%s\n' "${order[@]##*/}" >"$ir/mods/order"
    cat >"$ir/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in $(cat /mods/order); do insmod /mods/$m; done
for w in $(cat /proc/cmdline); do
    case $w in nuxa.script=*) script=${w#*=} ;; esac
done
mkdir -p /host /guest /upper /newroot
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=512000,cache=loose hostroot /host
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=512000,cache=loose guestroot /guest
mount -t tmpfs -o size=90% tmpfs /upper
mkdir -p /upper/u /upper/w
mount -t overlay -o lowerdir=/guest:/host,upperdir=/upper/u,workdir=/upper/w overlay /newroot
mkdir -p /newroot/nuxa-results
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 results /newroot/nuxa-results
echo "nuxa-vm: guest up"
exec switch_root /newroot /bin/bash "$script" --guest
EOF
    chmod +x "$ir/init"
    (cd "$ir" && find . | "$vm_root/usr/bin/busybox" cpio -o -H newc 2>/dev/null | gzip -1) \
        >"$out"
    rm -rf "$ir"
}

# Boots and waits for the guest under one accelerator. A guest that does not come up within
# boot_s is stopped (1); else the status of qemu.
vm_boot() {
    local accel=$1 boot_s=$2 pid waited=0
    rm -f "$vm_results/done" "$vm_results/console.log"
    local cpu=(-cpu max)
    [ "$accel" = kvm ] && cpu=(-cpu host)
    qemu-system-x86_64 -accel "${accel/tcg/tcg,thread=multi}" "${cpu[@]}" -m "$vm_memory" \
        -smp "$vm_cpus" -nodefaults -nographic -no-reboot -display none \
        -serial "file:$vm_results/console.log" -kernel "$vm_kernel" -initrd "$vm_results/initrd.img" \
        -append "console=ttyS0 panic=-1 nuxa.script=$vm_script" \
        -virtfs "local,path=/,mount_tag=hostroot,security_model=passthrough,readonly=on,multidevs=remap" \
        -virtfs "local,path=$vm_root,mount_tag=guestroot,security_model=passthrough,readonly=on" \
        -virtfs "local,path=$vm_results,mount_tag=results,security_model=passthrough" \
        </dev/null >"$vm_results/qemu.log" 2>&1 &
    pid=$!
    while ! grep -qs "nuxa-vm: guest up" "$vm_results/console.log"; do
        if ! kill -0 "$pid" 2>/dev/null || [ "$waited" -ge "$boot_s" ]; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
            return 1
        fi
        sleep 1
        waited=$((waited + 1))
    done
    local limit=$((SECONDS + vm_timeout))
    while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$limit" ]; do sleep 2; done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

vm_run() {
    vm_script=$1 vm_results=$2 vm_memory=$3 vm_cpus=$4 vm_timeout=$5
    vm_initrd "$vm_results/initrd.img"
    # A kernel that this machine's KVM cannot run hangs early at boot: emulation then.
    vm_accel=
    if [ -w /dev/kvm ] && vm_boot kvm 30; then
        vm_accel=kvm
    else
        [ -w /dev/kvm ] && vm_say "no boot under KVM within 30 s; emulating (TCG)"
        if vm_boot tcg 300; then vm_accel=tcg; fi
    fi
}

# ---- In the guest ----------------------------------------------------------------------------

vm_guest_mounts() {
    mount -t proc proc /proc
    mount -t sysfs sys /sys
    mount -t devtmpfs dev /dev
    mkdir -p /dev/pts /dev/shm
    mount -t devpts -o ptmxmode=0666 devpts /dev/pts
    ln -sf pts/ptmx /dev/ptmx 2>/dev/null || true
}

vm_guest_end() {
    echo "done" >/nuxa-results/done
    sync
    echo o >/proc/sysrq-trigger
    sleep 60
    exit 1
}

# Host side of the system tests: everything needed to boot the virtual
# device. Sourced by run-system-tests and demo; all functions assume bash.
#
# The virtual device is Debian's own x86-64 kernel under qemu (software
# emulation) with a small initramfs: busybox, the kernel's MTD and I2C
# simulators as modules, the platform's flash_erase, the statically linked
# `update` program and the test driver. Downloads and the out-of-tree
# cmdlinepart module are cached per kernel version, so only the first run on
# a machine fetches anything.

SYSTEM_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PROJECT_DIR=$(cd "$SYSTEM_DIR/../.." && pwd)
CACHE_DIR=${UPFW_SYSTEM_CACHE:-$SYSTEM_DIR/cache}
BUILD_DIR=${UPFW_SYSTEM_BUILD:-$PROJECT_DIR/build/system}
WORK_DIR=$BUILD_DIR/vm

# Modules the guest loads, in load order (dependencies first). cmdlinepart is
# built here; every other one comes from the kernel package.
GUEST_MODULES="mtd bch nandcore nand cmdlinepart mtdram nandsim i2c-stub i2c-dev"
# Modules a scenario loads itself when the kernel cache has them (a cache
# prepared before they were listed lacks them): UBI, to attach to a bank.
GUEST_OPTIONAL_MODULES="ubi"

say() { printf '%s\n' "$*" >&2; }
die() { say "system tests: $*"; exit 2; }

# Runs a command quietly; shows its output only when it fails.
quiet() {
    local log
    log=$(mktemp)
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        return 1
    fi
    rm -f "$log"
}

# Another apt-get, dpkg or unattended upgrade may hold apt's locks (its
# process has the lock file open): wait for it, saying for whom, before each
# apt-get that locks; apt-get itself then waits up to the same time
# (UPFW_APT_LOCK_WAIT seconds, default 600).
APT_LOCK_WAIT=${UPFW_APT_LOCK_WAIT:-600}
APT_OPTIONS=(-o "DPkg::Lock::Timeout=$APT_LOCK_WAIT")
wait_for_apt_lock() {
    local waited=0 shown="" fd pid holder
    while :; do
        fd=$(find /proc/[0-9]*/fd -maxdepth 1 \( -lname /var/lib/dpkg/lock-frontend -o -lname /var/lib/dpkg/lock \
            -o -lname /var/lib/apt/lists/lock -o -lname /var/cache/apt/archives/lock \) -print -quit 2>/dev/null)
        [ -n "$fd" ] || return 0
        pid=${fd#/proc/}
        pid=${pid%%/*}
        holder="$(cat "/proc/$pid/comm" 2>/dev/null || echo another program) (pid $pid)"
        [ "$holder" = "$shown" ] || say "waiting for the apt lock held by $holder..."
        shown=$holder
        [ $waited -ge "$APT_LOCK_WAIT" ] && return 0
        sleep 2
        waited=$((waited + 2))
    done
}

apt_updated=no
apt_install() {
    [ "$(id -u)" = 0 ] || die "missing packages ($*) and not root: install them with apt-get"
    if [ $apt_updated = no ]; then
        say "apt-get update"
        wait_for_apt_lock
        quiet apt-get "${APT_OPTIONS[@]}" update || die "apt-get update failed"
        apt_updated=yes
    fi
    say "apt-get install $*"
    wait_for_apt_lock
    DEBIAN_FRONTEND=noninteractive quiet apt-get "${APT_OPTIONS[@]}" install -y --no-install-recommends "$@" \
        || die "apt-get install $* failed"
}

# Host tools: the emulator, the build tools and what unpacks Debian packages.
ensure_host_tools() {
    local missing=()
    command -v qemu-system-x86_64 >/dev/null || missing+=(qemu-system-x86)
    command -v xz >/dev/null || missing+=(xz-utils)
    command -v gzip >/dev/null || missing+=(gzip)
    command -v cmake >/dev/null || missing+=(cmake)
    command -v ninja >/dev/null || missing+=(ninja-build)
    command -v make >/dev/null || missing+=(make)
    command -v g++ >/dev/null || missing+=(g++)
    command -v dpkg-deb >/dev/null || missing+=(dpkg)
    [ -e /usr/src/googletest ] || missing+=(googletest)
    if [ ${#missing[@]} -gt 0 ]; then
        apt_install "${missing[@]}"
    fi
}

# The kernel release of Debian's current linux-image-amd64 (e.g.
# 6.1.0-58-amd64). Falls back to a cached kernel when apt knows none.
kernel_release() {
    local rel
    rel=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: linux-image-\(.*-amd64\)$/\1/p' | head -n1)
    if [ -z "$rel" ] && [ $apt_updated = no ] && [ "$(id -u)" = 0 ]; then
        wait_for_apt_lock && quiet apt-get "${APT_OPTIONS[@]}" update && apt_updated=yes
        rel=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: linux-image-\(.*-amd64\)$/\1/p' | head -n1)
    fi
    if [ -z "$rel" ]; then
        rel=$(ls -1 "$CACHE_DIR" 2>/dev/null | grep -- '-amd64$' | while read -r d; do
            [ -e "$CACHE_DIR/$d/complete" ] && echo "$d"; done | sort -V | tail -n1)
    fi
    [ -n "$rel" ] || die "cannot tell which kernel to use (apt-cache knows no linux-image-amd64)"
    echo "$rel"
}

# Downloads one package into $1 and unpacks it into $1/root.
fetch_deb() {
    local dir=$1 pkg=$2
    rm -rf "$dir"
    mkdir -p "$dir/root"
    if ! (cd "$dir" && quiet apt-get download "$pkg"); then
        # Stale package lists name versions the archive no longer has.
        [ $apt_updated = no ] && [ "$(id -u)" = 0 ] && wait_for_apt_lock \
            && quiet apt-get "${APT_OPTIONS[@]}" update && apt_updated=yes
        (cd "$dir" && quiet apt-get download "$pkg") || die "apt-get download $pkg failed"
    fi
    dpkg-deb -x "$dir"/*.deb "$dir/root" || die "cannot unpack $pkg"
}

# Fills $CACHE_DIR/<release>/ with vmlinux (uncompressed: boots in about half
# the time of the compressed image), the modules of GUEST_MODULES and
# cmdlinepart.ko. Debian builds the command-line partition parser neither
# in nor as a module; the guest needs it for named partitions, so it is built
# out of tree from the matching kernel source against the matching headers.
prepare_kernel() {
    local rel=$1 dir=$CACHE_DIR/$1
    [ -e "$dir/complete" ] && return 0
    say "preparing kernel $rel (cached in $dir)"
    rm -rf "$dir"
    mkdir -p "$dir/modules"
    local tmp=$dir/tmp
    mkdir -p "$tmp"

    fetch_deb "$tmp/image" "linux-image-$rel"
    local vmlinuz=$tmp/image/root/boot/vmlinuz-$rel
    [ -e "$vmlinuz" ] || die "no vmlinuz in linux-image-$rel"
    local off
    off=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$vmlinuz" | head -n1 | cut -d: -f1)
    [ -n "$off" ] || die "vmlinuz of $rel carries no xz payload"
    tail -c +$((off + 1)) "$vmlinuz" | xz -dc --single-stream >"$dir/vmlinux" 2>/dev/null
    [ -s "$dir/vmlinux" ] || die "cannot unpack vmlinux from $vmlinuz"

    # Modules by name (the package ships no modules.dep: resolve each
    # module's own dependency list).
    local modroot=$tmp/image/root/lib/modules/$rel/kernel
    local m f deps
    for m in $GUEST_MODULES; do
        [ "$m" = cmdlinepart ] && continue
        f=$(find "$modroot" -name "$m.ko" -o -name "${m//-/_}.ko" | head -n1)
        [ -n "$f" ] || die "module $m missing from linux-image-$rel"
        cp "$f" "$dir/modules/$m.ko"
    done
    for m in $GUEST_OPTIONAL_MODULES; do
        f=$(find "$modroot" -name "$m.ko" | head -n1)
        [ -n "$f" ] && cp "$f" "$dir/modules/$m.ko"
    done
    for m in $GUEST_MODULES; do
        [ "$m" = cmdlinepart ] && continue
        deps=$(tr '\0' '\n' <"$dir/modules/$m.ko" | sed -n 's/^depends=//p' | head -n1)
        for f in ${deps//,/ }; do
            case " $GUEST_MODULES " in
                *" $f "* | *" ${f//_/-} "*) ;;
                *) die "module $m needs $f, which is not in GUEST_MODULES" ;;
            esac
        done
    done

    # The kernel's command-line partition parser, from the matching source.
    local pkgver
    pkgver=$(dpkg-deb -f "$tmp"/image/*.deb Version)
    local major=${rel%%.*} minor
    minor=${rel#*.}
    minor=${minor%%.*}
    local srcpkg=linux-source-$major.$minor
    [ -d "/usr/src/linux-headers-$rel" ] || apt_install "linux-headers-$rel"
    mkdir -p "$tmp/source"
    if ! (cd "$tmp/source" && quiet apt-get download "$srcpkg=$pkgver"); then
        say "no $srcpkg $pkgver; using the current $srcpkg"
        (cd "$tmp/source" && quiet apt-get download "$srcpkg") || die "apt-get download $srcpkg failed"
    fi
    mkdir -p "$tmp/kmod"
    dpkg-deb --fsys-tarfile "$tmp"/source/*.deb \
        | tar -xO "./usr/src/$srcpkg.tar.xz" \
        | xz -dc \
        | tar -xO "$srcpkg/drivers/mtd/parsers/cmdlinepart.c" >"$tmp/kmod/cmdlinepart.c"
    [ -s "$tmp/kmod/cmdlinepart.c" ] || die "cmdlinepart.c not found in $srcpkg"
    echo 'obj-m := cmdlinepart.o' >"$tmp/kmod/Kbuild"
    quiet make -C "/usr/src/linux-headers-$rel" M="$tmp/kmod" modules || die "building cmdlinepart.ko failed"
    cp "$tmp/kmod/cmdlinepart.ko" "$dir/modules/"

    rm -rf "$tmp"
    touch "$dir/complete"
}

# busybox (static) and the platform's flash_erase with the shared libraries
# it needs, from Debian's packages.
prepare_userland() {
    local dir=$CACHE_DIR/userland
    [ -e "$dir/complete" ] && return 0
    say "preparing busybox and flash_erase (cached in $dir)"
    rm -rf "$dir"
    mkdir -p "$dir"
    fetch_deb "$dir/tmp-bb" busybox-static
    cp "$dir/tmp-bb/root/bin/busybox" "$dir/busybox"
    fetch_deb "$dir/tmp-mtd" mtd-utils
    cp "$dir/tmp-mtd/root/usr/sbin/flash_erase" "$dir/flash_erase"
    rm -rf "$dir/tmp-bb" "$dir/tmp-mtd"
    "$dir/busybox" true || die "the downloaded busybox does not run"
    touch "$dir/complete"
}

# Builds the static update program and the two guest tools in $BUILD_DIR.
# Sets HAVE_UPDATE / HAVE_DRIVER to yes or broken (the build failed; the log
# is $BUILD_DIR/build.log).
build_programs() {
    HAVE_UPDATE=broken
    HAVE_DRIVER=broken
    say "building the update program and the guest tools (static, in $BUILD_DIR)"
    mkdir -p "$BUILD_DIR"
    if ! cmake -S "$PROJECT_DIR" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_TESTING=ON -DUPFW_STATIC_PROGRAM=ON >"$BUILD_DIR/build.log" 2>&1; then
        cat "$BUILD_DIR/build.log" >&2
        die "cmake configuration failed"
    fi
    local jobs=${UPFW_JOBS:-2}
    ninja -C "$BUILD_DIR" -j "$jobs" upfw_system_check >>"$BUILD_DIR/build.log" 2>&1 \
        || { tail -n 30 "$BUILD_DIR/build.log" >&2; die "building upfw-check failed"; }
    # The factory environment's image is built with it (make_initramfs).
    ninja -C "$BUILD_DIR" -j "$jobs" upfw_system_env >>"$BUILD_DIR/build.log" 2>&1 \
        || { tail -n 30 "$BUILD_DIR/build.log" >&2; die "building upfw-env failed"; }
    if ninja -C "$BUILD_DIR" -j "$jobs" update >>"$BUILD_DIR/build.log" 2>&1; then
        HAVE_UPDATE=yes
    else
        say "building update failed (see $BUILD_DIR/build.log)"
    fi
    # The packer as the guest runs it (static): the demo and the benchmark.
    ninja -C "$BUILD_DIR" -j "$jobs" upfw_system_pack >>"$BUILD_DIR/build.log" 2>&1 \
        || say "building upfw-pack failed (see $BUILD_DIR/build.log)"
    if ninja -C "$BUILD_DIR" -j "$jobs" upfw_system_driver >>"$BUILD_DIR/build.log" 2>&1; then
        HAVE_DRIVER=yes
    else
        say "building upfw-driver failed (see $BUILD_DIR/build.log)"
    fi
    # The stand-in for the boot loader's trial-boot step (trial scenarios).
    ninja -C "$BUILD_DIR" -j "$jobs" upfw_system_boot_loader >>"$BUILD_DIR/build.log" 2>&1 \
        || say "building upfw-boot-loader failed (see $BUILD_DIR/build.log)"
    # The timing tool, for the scenarios that time the program; needs zlib.
    ninja -C "$BUILD_DIR" -j "$jobs" upfw_system_bench >>"$BUILD_DIR/build.log" 2>&1 \
        || say "building upfw-bench failed (needs zlib1g-dev; see $BUILD_DIR/build.log)"
}

# Everything the guest needs, downloaded and built. Sets KERNEL_DIR.
prepare_all() {
    ensure_host_tools
    local rel
    rel=$(kernel_release)
    prepare_kernel "$rel"
    prepare_userland
    KERNEL_DIR=$CACHE_DIR/$rel
    build_programs
}

# Packs the initramfs into $WORK_DIR/initramfs.cpio.gz; each FILE given is
# copied into the guest's /root.
make_initramfs() {
    local root=$WORK_DIR/root
    rm -rf "$root"
    mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,lib/modules,lib64,proc,sys,dev,tmp,mnt,root,etc}
    cp "$CACHE_DIR/userland/busybox" "$root/bin/busybox"
    ln -s busybox "$root/bin/sh"
    ln -s bin/busybox "$root/init"

    # Debian's flash_erase with its loader and libraries at their host
    # paths; the program calls it through the wrapper /usr/sbin/flash_erase.
    mkdir -p "$root/usr/lib/mtd-utils"
    cp "$CACHE_DIR/userland/flash_erase" "$root/usr/lib/mtd-utils/flash_erase"
    cp "$SYSTEM_DIR/guest/flash_erase" "$root/usr/sbin/flash_erase"
    local lib
    for lib in $(ldd "$CACHE_DIR/userland/flash_erase" | grep -o '/[^ ]*'); do
        mkdir -p "$root$(dirname "$lib")"
        cp -L "$lib" "$root$lib"
    done

    # The host's minisign (a test package of ./run) with its libraries, for
    # the signature scenario: keys are made and packages signed in the guest.
    local minisign
    if minisign=$(command -v minisign); then
        cp "$minisign" "$root/usr/bin/minisign"
        for lib in $(ldd "$minisign" | grep -o '/[^ ]*'); do
            mkdir -p "$root$(dirname "$lib")"
            cp -L "$lib" "$root$lib"
        done
    fi

    local m
    for m in $GUEST_MODULES; do
        cp "$KERNEL_DIR/modules/$m.ko" "$root/lib/modules/"
    done
    echo "$GUEST_MODULES" >"$root/lib/modules/load-order"
    for m in $GUEST_OPTIONAL_MODULES; do
        [ -e "$KERNEL_DIR/modules/$m.ko" ] && cp "$KERNEL_DIR/modules/$m.ko" "$root/lib/modules/"
    done

    [ "$HAVE_UPDATE" = yes ] && cp "$BUILD_DIR/update" "$root/usr/bin/update"
    [ "$HAVE_DRIVER" = yes ] && cp "$BUILD_DIR/tests/upfw-driver" "$root/usr/bin/upfw-driver"
    cp "$BUILD_DIR/tests/upfw-check" "$root/usr/bin/upfw-check"
    cp "$BUILD_DIR/tests/upfw-env" "$root/usr/bin/upfw-env"
    [ -e "$BUILD_DIR/tests/upfw-bench" ] && cp "$BUILD_DIR/tests/upfw-bench" "$root/usr/bin/upfw-bench"
    [ -e "$BUILD_DIR/tests/upfw-pack" ] && cp "$BUILD_DIR/tests/upfw-pack" "$root/usr/bin/upfw-pack"
    [ -e "$BUILD_DIR/tests/upfw-boot-loader" ] && cp "$BUILD_DIR/tests/upfw-boot-loader" "$root/usr/bin/upfw-boot-loader"
    printf 'update=%s\ndriver=%s\n' "$HAVE_UPDATE" "$HAVE_DRIVER" >"$root/etc/upfw-programs"

    local f
    for f in "$@"; do
        cp "$f" "$root/root/"
    done

    mkdir -p "$root/system"
    cp -r "$SYSTEM_DIR/guest/." "$root/system/"
    # The device's environment as it leaves the factory: an image built here,
    # on the host, from the text file, as a factory's build host does
    # (factory_env in guest/lib.sh writes it; the env partition: 128 KiB,
    # 64 KiB blocks).
    "$BUILD_DIR/tests/upfw-env" build --size 128k --erase-size 64k -o "$root/system/factory-env.bin" \
        "$SYSTEM_DIR/guest/factory-env.txt" || die "building the factory environment image failed"
    cp -r "$SYSTEM_DIR/scenarios" "$root/system/scenarios"
    cp "$SYSTEM_DIR/guest/inittab" "$root/etc/inittab"
    cp "$SYSTEM_DIR/guest/qvchip_update" "$root/usr/bin/qvchip_update"
    chmod 755 "$root/usr/bin/qvchip_update" "$root/usr/sbin/flash_erase" "$root"/system/*.sh "$root"/system/scenarios/*.sh 2>/dev/null

    (cd "$root" && find . | LC_ALL=C sort | "$CACHE_DIR/userland/busybox" cpio -o -H newc 2>/dev/null) \
        | gzip -1 >"$WORK_DIR/initramfs.cpio.gz"
}

# The initramfs of a restart (guest/restart.sh): the usual one followed by
# an archive holding /root/flash.bin (the flash the guest kept) and
# /root/start (N); the kernel unpacks both. Into $3.
restart_initramfs() { # KEPT-FLASH N OUT
    local dir
    dir=$(mktemp -d)
    mkdir -p "$dir/root"
    cp "$1" "$dir/root/flash.bin"
    echo "$2" >"$dir/root/start"
    { cat "$WORK_DIR/initramfs.cpio.gz"
      (cd "$dir" && find . | LC_ALL=C sort | "$CACHE_DIR/userland/busybox" cpio -o -H newc 2>/dev/null) | gzip -1
    } >"$3"
    rm -rf "$dir"
}

# Boots the guest once. no_timer_check: on a busy host the emulated timer
# can miss the kernel's boot-time check, which then panics. $1: what the guest runs ("scenario:NAME" or "demo"),
# $2: console log file, $3: time limit in seconds, $4 (optional): more of the
# kernel command line. With $2 = "-" the console goes to standard output.
# UPFW_SMP=N gives the machine N virtual processors (default 1), e.g. 2 to
# measure an update whose reading and writing overlap on two cores.
# Returns qemu's status (124 on time-out).
boot_guest() {
    local run=$1 log=$2 limit=$3 extra=${4:-} initrd=${5:-$WORK_DIR/initramfs.cpio.gz} serial kept=/dev/null
    if [ "$log" = - ]; then serial=stdio; else serial=file:$log kept=$log.flash; fi
    # The second serial port carries the kept flash of a restart
    # (guest/restart.sh).
    timeout --kill-after=5 "$limit" qemu-system-x86_64 \
        -machine pc -accel tcg -m 256 -smp "${UPFW_SMP:-1}" \
        -display none -nodefaults -no-user-config -no-reboot \
        -serial "$serial" -serial "file:$kept" \
        -kernel "$KERNEL_DIR/vmlinux" -initrd "$initrd" \
        -append "console=ttyS0 panic=-1 quiet no_timer_check upfw.run=$run${extra:+ $extra}" </dev/null
}

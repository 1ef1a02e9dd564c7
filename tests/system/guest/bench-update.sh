#!/bin/sh
# The update benchmark (tests/system/run-benchmark): times, on the same
# device and the same images, the floor of an update against `update -u`.
#
#   floor:  the least any update of these two images must do, plus the
#           fixed work the device's application expects of every update:
#           one CRC-32 pass over the package (zlib, 64 KiB reads), one start
#           of the model command, and for the kernel and the file-system
#           partition: a cache flush, the platform's erase command, `dd` of
#           the image in 64 KiB blocks, a read-back compare of the written
#           bytes in 64 KiB reads and a cache flush (four flushes, each
#           `echo 3 >/proc/sys/vm/drop_caches; sync`);
#   keyed floor: the floor plus one `minisign -V` of the package, the least
#           a signed install must do besides;
#   update: `update -u` of a package holding those two images (and a one-page
#           boot loader that is not newer than the installed one, which the
#           compatibility check needs and the update leaves alone), on a
#           device booting bank 1 (so both go to ker2 and fs2, as the floor's);
#   keyed:  the same with the package signed by minisign (a key pair made
#           here) and its public key in /etc/upfw/keys (skipped, and said so,
#           when the device has no minisign).
#
# Before every timed run the two partitions are given other data (untimed),
# so that each run erases and writes flash that holds a previous image, as
# a device's idle bank does; the update starts from the factory environment
# (bank 1 booting, its records present).
#
# Then, once each, as fractions of the floor: the zlib CRC pass and one
# erase (pieces of the floor), and what the update does besides the floor's
# work: a model query, a cache flush, a process start, `update -l` and
# `update --test`.
#
# Every program's output goes to files or /dev/null, the erase command's
# progress lines included (the wrapper /usr/sbin/flash_erase appends them to
# $T/erase.out for both), so that no side pays for the serial console.
#
# No factory-bad blocks, so that `dd` can write straight through. Each is run
# REPS times, alternating; prints every figure and the medians as
# "@@BENCH ..." lines for the host.
BADBLOCKS=
. /system/lib.sh
# Repetitions: upfw.reps=N on the kernel command line (run-benchmark's
# UPFW_BENCH_REPS), else 5.
REPS=$(sed -n 's/.*upfw\.reps=\([0-9][0-9]*\).*/\1/p' /proc/cmdline)
REPS=${REPS:-5}
KER_SIZE=$((4 * 1024 * 1024))
FS_SIZE=$((24 * 1024 * 1024))

bench_fail() { echo "@@BENCH FAIL $*"; exit 0; }

setup_devices || bench_fail "device set-up failed"
cd $T || bench_fail "no $T"
echo "@@BENCH nandsim $(sed -n 's/.*upfw\.nandsim=\([^ ]*\).*/\1/p' /proc/cmdline)"

make_image $T/ker.img $KER_SIZE 12
make_image $T/fs.img $FS_SIZE 13
# The compatibility check wants a boot loader of the device's platform (73)
# in the package: one page, at the installed boot loader's version
# (factory_env: 73.1.0.9), so that the update leaves the boot loader alone.
make_image $T/bld.img $PAGE 11
upfw-pack -o $T/pkg.bin --version bld=73.1.0.9 bld=$T/bld.img ker=$T/ker.img fs=$T/fs.img >$T/out 2>&1 || {
    rc=$?
    cat $T/out
    bench_fail "building the package failed (status $rc)"
}
rm -rf /share
P=$T/pkg.bin
KER=$(mtd_dev ker2)
FS=$(mtd_dev fs2)
KEYS=/etc/upfw/keys
rm -rf $KEYS
KEYED=no
if command -v minisign >/dev/null; then
    minisign -G -W -p $T/k.pub -s $T/k.sec >$T/out 2>&1 && minisign -S -s $T/k.sec -m $P >$T/out 2>&1 ||
        { cat $T/out; bench_fail "minisign could not make a key pair or sign the package"; }
    KEYED=yes
else
    echo "@@BENCH keyed run skipped: no minisign in the device (install it on the host)"
fi

# The floor as one process tree, timed as a whole.
FLUSH="echo 3 >/proc/sys/vm/drop_caches && sync"
FLOOR="upfw-bench crc $P >/dev/null && qvchip_update >/dev/null &&
    $FLUSH && /usr/sbin/flash_erase $KER 0 0 >/dev/null 2>&1 && dd if=$T/ker.img of=$KER bs=65536 2>/dev/null &&
    upfw-bench cmp $KER $T/ker.img && $FLUSH &&
    $FLUSH && /usr/sbin/flash_erase $FS 0 0 >/dev/null 2>&1 && dd if=$T/fs.img of=$FS bs=65536 2>/dev/null &&
    upfw-bench cmp $FS $T/fs.img && $FLUSH"
KEYED_FLOOR="minisign -V -q -p $T/k.pub -m $P && $FLOOR"

# Other data in both target partitions (untimed), then the caches dropped:
# the file system image one block on (no two blocks alike at the same
# place), taken from the image already in RAM, which the guest has little of.
fill_targets() {
    $FLASH_ERASE -q $KER 0 0 && dd if=$T/fs.img of=$KER bs=65536 skip=1 count=$((KER_SIZE / 65536)) 2>/dev/null &&
        $FLASH_ERASE -q $FS 0 0 && dd if=$T/fs.img of=$FS bs=65536 skip=1 2>/dev/null ||
        bench_fail "filling the target partitions failed"
    sync
    echo 3 >/proc/sys/vm/drop_caches
}

# `update -u` from the factory state, timed into $T/NAME.times, and checked.
timed_update() { # NAME
    factory_env || bench_fail "writing the environment failed"
    fill_targets
    rm -f $T/erase.log
    upfw-bench run $T/$1.times update -u $P >$T/out 2>$T/err
    [ "$(tail -n1 $T/err)" = "update success!" ] || { cat $T/out $T/err; bench_fail "update -u ($1) failed"; }
    # The same partitions as the floor, nothing else (the boot loader stays).
    [ "$(sort $T/erase.log)" = "$(printf 'flash_erase %s 0 0\n' $KER $FS | sort)" ] ||
        { cat $T/erase.log; bench_fail "update -u erased other partitions than ker2 and fs2"; }
    [ "$(grep '^Update .* partition:$' $T/out | sort | tr '\n' ' ')" = "Update fs2 partition: Update ker2 partition: " ] ||
        { cat $T/out; bench_fail "update -u wrote other images than the kernel and file system"; }
    upfw-bench cmp $KER $T/ker.img && upfw-bench cmp $FS $T/fs.img || bench_fail "the update wrote other bytes"
}

rm -f $T/floor.times $T/keyed-floor.times $T/update.times $T/keyed.times $T/small.times $T/parts.times
i=0
while [ $i -lt "$REPS" ]; do
    i=$((i + 1))
    fill_targets
    upfw-bench run $T/floor.times sh -c "$FLOOR"
    timed_update update
    [ $KEYED = yes ] || continue
    fill_targets
    upfw-bench run $T/keyed-floor.times sh -c "$KEYED_FLOOR"
    mkdir -p $KEYS && cp $T/k.pub $KEYS/k.pub || bench_fail "provisioning the key failed"
    timed_update keyed
    rm -rf $KEYS
done
# A small static C program's own peak, for comparison.
upfw-bench run $T/small.times upfw-bench crc $P >/dev/null

# Pieces of the floor and of the update's fixed costs, once each, as
# fractions of the floor's median: what the update adds to the floor's work.
parts() {
    echo "crc upfw-bench crc $P"
    echo "erase-fs /usr/sbin/flash_erase $FS 0 0"
    echo "model-query sh -c qvchip_update"
    echo "cache-flush sh -c 'echo 3 >/proc/sys/vm/drop_caches; sync'"
    echo "process-start sh -c true"
    echo "list update -l $P"
    echo "test update --test $P"
}
parts >$T/parts
while read -r name cmd; do
    rm -f $T/part.times
    sync
    echo 3 >/proc/sys/vm/drop_caches
    eval "upfw-bench run $T/part.times $cmd" >/dev/null 2>&1
    echo "$name $(cut -d" " -f1 $T/part.times)" >>$T/parts.times
done <$T/parts

while read -r s kib rc; do echo "@@BENCH floor $s s, status $rc"; done <$T/floor.times
[ $KEYED = yes ] && while read -r s kib rc; do echo "@@BENCH keyed floor $s s, status $rc"; done <$T/keyed-floor.times
while read -r s kib rc; do echo "@@BENCH update $s s, VmHWM $kib KiB, status $rc"; done <$T/update.times
[ $KEYED = yes ] && while read -r s kib rc; do echo "@@BENCH keyed $s s, VmHWM $kib KiB, status $rc"; done <$T/keyed.times
median() { cut -d" " -f"$2" "$1" | sort -n | sed -n "$(((REPS + 1) / 2))p"; }
f=$(median $T/floor.times 1)
u=$(median $T/update.times 1)
h=$(median $T/update.times 2)
echo "@@BENCH median floor $f s, update $u s, ratio $(awk "BEGIN { printf \"%.2f\", $u / $f }")"
if [ $KEYED = yes ]; then
    k=$(median $T/keyed.times 1)
    kf=$(median $T/keyed-floor.times 1)
    echo "@@BENCH median keyed floor $kf s, update with key $k s, ratio $(awk "BEGIN { printf \"%.2f\", $k / $kf }")," \
        "key/no key $(awk "BEGIN { printf \"%.2f\", $k / $u }")"
fi
while read -r name t; do
    echo "@@BENCH part $name $t s, $(awk "BEGIN { printf \"%.3f\", $t / $f }") of the floor"
done <$T/parts.times
echo "@@BENCH VmHWM update $h KiB, small static C program $(cut -d" " -f2 $T/small.times) KiB"
grep -q ' [1-9][0-9]*$' $T/floor.times $T/update.times $([ $KEYED = yes ] && echo $T/keyed.times $T/keyed-floor.times) && bench_fail "a run ended with a non-zero status"
echo "@@BENCH DONE"

#!/bin/sh
# The update benchmark (tests/system/run-benchmark): times, on the same
# device and the same images, the floor of an update against `update -u`.
#
#   floor:  one CRC-32 pass over the package (zlib, 64 KiB reads), then for
#           the kernel and the file-system partition: the platform's erase
#           command, `dd` of the image in 64 KiB blocks and a read-back
#           compare of the written bytes in 64 KiB reads;
#   update: `update -u` of a package holding those two images (and a one-page
#           boot loader that is not newer than the installed one, which the
#           compatibility check needs and the update leaves alone), on a
#           device booting bank 1 (so both go to ker2 and fs2, as the floor's).
#
# No factory-bad blocks, so that `dd` can write straight through. Each is run
# REPS times, alternating; prints every figure and the medians as
# "@@BENCH ..." lines for the host.
BADBLOCKS=
. /system/lib.sh
REPS=${REPS:-3}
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
    cat $T/out
    bench_fail "building the package failed"
}
rm -rf /share
P=$T/pkg.bin
KER=$(mtd_dev ker2)
FS=$(mtd_dev fs2)

# The floor as one process tree, timed as a whole.
FLOOR="upfw-bench crc $P >/dev/null &&
    /usr/sbin/flash_erase $KER 0 0 && dd if=$T/ker.img of=$KER bs=65536 2>/dev/null &&
    upfw-bench cmp $KER $T/ker.img &&
    /usr/sbin/flash_erase $FS 0 0 && dd if=$T/fs.img of=$FS bs=65536 2>/dev/null &&
    upfw-bench cmp $FS $T/fs.img"

rm -f $T/floor.times $T/update.times $T/small.times
i=0
while [ $i -lt "$REPS" ]; do
    i=$((i + 1))
    sync
    echo 3 >/proc/sys/vm/drop_caches
    upfw-bench run $T/floor.times sh -c "$FLOOR"
    factory_env || bench_fail "writing the environment failed"
    sync
    echo 3 >/proc/sys/vm/drop_caches
    rm -f $T/erase.log
    upfw-bench run $T/update.times update -u $P >$T/out 2>$T/err
    [ "$(tail -n1 $T/err)" = "update success!" ] || { cat $T/out $T/err; bench_fail "update -u failed"; }
    # The same partitions as the floor, nothing else (the boot loader stays).
    [ "$(sort $T/erase.log)" = "$(printf 'flash_erase %s 0 0\n' $KER $FS | sort)" ] ||
        { cat $T/erase.log; bench_fail "update -u erased other partitions than ker2 and fs2"; }
    [ "$(grep '^Update .* partition:$' $T/out | sort | tr '\n' ' ')" = "Update fs2 partition: Update ker2 partition: " ] ||
        { cat $T/out; bench_fail "update -u wrote other images than the kernel and file system"; }
    upfw-bench cmp $KER $T/ker.img && upfw-bench cmp $FS $T/fs.img || bench_fail "the update wrote other bytes"
done
# A small static C program's own peak, for comparison.
upfw-bench run $T/small.times upfw-bench crc $P >/dev/null

while read -r s kib rc; do echo "@@BENCH floor $s s, status $rc"; done <$T/floor.times
while read -r s kib rc; do echo "@@BENCH update $s s, VmHWM $kib KiB, status $rc"; done <$T/update.times
median() { cut -d" " -f"$2" "$1" | sort -n | sed -n "$(((REPS + 1) / 2))p"; }
f=$(median $T/floor.times 1)
u=$(median $T/update.times 1)
h=$(median $T/update.times 2)
echo "@@BENCH median floor $f s, update $u s, ratio $(awk "BEGIN { printf \"%.2f\", $u / $f }")"
echo "@@BENCH VmHWM update $h KiB, small static C program $(cut -d" " -f2 $T/small.times) KiB"
grep -q ' [1-9][0-9]*$' $T/floor.times $T/update.times && bench_fail "a run ended with a non-zero status"
echo "@@BENCH DONE"

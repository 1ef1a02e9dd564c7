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
#           when the device has no minisign);
#   stream floor, keyed stream floor: the floor and the keyed floor with
#           `cat PKG |` in front of each of their reads of the package
#           (the CRC pass and minisign read the pipe);
#   stream: `cat PKG | update -u -`, the package from a pipe;
#   keyed stream: `cat PKG | update -u - --signature PKG.minisig` with the
#           key provisioned.
#
# Before every timed run the two partitions are given other data (untimed),
# so that each run erases and writes flash that holds a previous image, as
# a device's idle bank does; the update starts from the factory environment
# (bank 1 booting, its records present).
#
# The update is timed as `cat PKG | upfw-bench run ... update -u -`: the
# figures (time and VmHWM) are the update's own, with `cat` running beside
# it; the floors time their `cat`s with the rest of their process tree. The
# difference is one start of `cat`, a few milliseconds.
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
echo "@@BENCH nandsim $(sed -n 's/.*upfw\.nandsim=\([^ ]*\).*/\1/p' /proc/cmdline)," \
    "$(grep -c '^processor' /proc/cpuinfo) virtual CPU(s)"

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

# The floor as one process tree, timed as a whole; its CRC pass as given.
FLUSH="echo 3 >/proc/sys/vm/drop_caches && sync"
floor() { # CRC-PASS
    echo "$1 >/dev/null && qvchip_update >/dev/null &&
    $FLUSH && /usr/sbin/flash_erase $KER 0 0 >/dev/null 2>&1 && dd if=$T/ker.img of=$KER bs=65536 2>/dev/null &&
    upfw-bench cmp $KER $T/ker.img && $FLUSH &&
    $FLUSH && /usr/sbin/flash_erase $FS 0 0 >/dev/null 2>&1 && dd if=$T/fs.img of=$FS bs=65536 2>/dev/null &&
    upfw-bench cmp $FS $T/fs.img && $FLUSH"
}
FLOOR=$(floor "upfw-bench crc $P")
KEYED_FLOOR="minisign -V -q -p $T/k.pub -m $P && $FLOOR"
# The same reading the package from a pipe.
STREAM_FLOOR=$(floor "cat $P | upfw-bench crc /proc/self/fd/0")
KEYED_STREAM_FLOOR="cat $P | minisign -V -q -p $T/k.pub -x $P.minisig -m /proc/self/fd/0 && $STREAM_FLOOR"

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

# `update -u` from the factory state, timed into $T/NAME.times, and checked:
# of the package file, or with "stream" of the package from a pipe, with
# the options given.
timed_update() { # NAME [stream [OPTION...]]
    local name=$1
    factory_env || bench_fail "writing the environment failed"
    fill_targets
    rm -f $T/erase.log
    if [ "${2:-}" = stream ]; then
        shift 2
        cat $P | upfw-bench run $T/$name.times update -u - "$@" >$T/out 2>$T/err
    else
        upfw-bench run $T/$name.times update -u $P >$T/out 2>$T/err
    fi
    [ "$(tail -n1 $T/err)" = "update success!" ] || { cat $T/out $T/err; bench_fail "update -u ($name) failed"; }
    # The same partitions as the floor, nothing else (the boot loader stays).
    [ "$(sort $T/erase.log)" = "$(printf 'flash_erase %s 0 0\n' $KER $FS | sort)" ] ||
        { cat $T/erase.log; bench_fail "update -u ($name) erased other partitions than ker2 and fs2"; }
    [ "$(grep '^Update .* partition:$' $T/out | sort | tr '\n' ' ')" = "Update fs2 partition: Update ker2 partition: " ] ||
        { cat $T/out; bench_fail "update -u ($name) wrote other images than the kernel and file system"; }
    upfw-bench cmp $KER $T/ker.img && upfw-bench cmp $FS $T/fs.img || bench_fail "the update wrote other bytes"
}

rm -f $T/floor.times $T/keyed-floor.times $T/update.times $T/keyed.times $T/small.times $T/parts.times \
    $T/stream-floor.times $T/keyed-stream-floor.times $T/stream.times $T/keyed-stream.times
i=0
while [ $i -lt "$REPS" ]; do
    i=$((i + 1))
    fill_targets
    upfw-bench run $T/floor.times sh -c "$FLOOR"
    timed_update update
    fill_targets
    upfw-bench run $T/stream-floor.times sh -c "$STREAM_FLOOR"
    timed_update stream stream
    [ $KEYED = yes ] || continue
    fill_targets
    upfw-bench run $T/keyed-floor.times sh -c "$KEYED_FLOOR"
    mkdir -p $KEYS && cp $T/k.pub $KEYS/k.pub || bench_fail "provisioning the key failed"
    timed_update keyed
    rm -rf $KEYS
    fill_targets
    upfw-bench run $T/keyed-stream-floor.times sh -c "$KEYED_STREAM_FLOOR"
    mkdir -p $KEYS && cp $T/k.pub $KEYS/k.pub || bench_fail "provisioning the key failed"
    timed_update keyed-stream stream --signature $P.minisig
    rm -rf $KEYS
done
# A small static C program's own peak, for comparison: upfw-bench itself,
# linked statically against the same C library as the update and measured
# by the same stop, reading the package from the same pipe in 64 KiB
# pieces; what the update holds above it is the update's own.
cat $P | upfw-bench run $T/small.times upfw-bench crc /proc/self/fd/0 >/dev/null

# Pieces of the floor and of the update's fixed costs, once each, as
# fractions of the floor's median: what the update adds to the floor's work.
parts() {
    echo "crc upfw-bench crc $P"
    echo "crc-from-pipe sh -c 'cat $P | upfw-bench crc /proc/self/fd/0'"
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
while read -r s kib rc; do echo "@@BENCH stream floor $s s, status $rc"; done <$T/stream-floor.times
while read -r s kib rc; do echo "@@BENCH stream $s s, VmHWM $kib KiB, status $rc"; done <$T/stream.times
[ $KEYED = yes ] && while read -r s kib rc; do echo "@@BENCH keyed stream floor $s s, status $rc"; done <$T/keyed-stream-floor.times
[ $KEYED = yes ] && while read -r s kib rc; do echo "@@BENCH keyed stream $s s, VmHWM $kib KiB, status $rc"; done <$T/keyed-stream.times
median() { cut -d" " -f"$2" "$1" | sort -n | sed -n "$(((REPS + 1) / 2))p"; }
ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }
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
sf=$(median $T/stream-floor.times 1)
su=$(median $T/stream.times 1)
echo "@@BENCH median stream floor $sf s, stream $su s, ratio $(ratio $su $sf); stream / floor $(ratio $su $f)"
if [ $KEYED = yes ]; then
    ksf=$(median $T/keyed-stream-floor.times 1)
    ks=$(median $T/keyed-stream.times 1)
    echo "@@BENCH median keyed stream floor $ksf s, stream with key $ks s, ratio $(ratio $ks $ksf);" \
        "stream with key / file with key $(ratio $ks $k)"
    # The stream's targets: the hash hidden behind the writes (against the
    # floor without minisign) and the keyed floor; with and without the pipe.
    echo "@@BENCH stream with key / floor without the minisign pass: $(ratio $ks $f)" \
        "(stream floor $(ratio $ks $sf)); stream with key / keyed floor: $(ratio $ks $kf)" \
        "(keyed stream floor $(ratio $ks $ksf)); stream / keyed floor: $(ratio $su $kf)" \
        "(keyed stream floor $(ratio $su $ksf))"
fi
while read -r name t; do
    echo "@@BENCH part $name $t s, $(awk "BEGIN { printf \"%.3f\", $t / $f }") of the floor"
done <$T/parts.times
small=$(cut -d" " -f2 $T/small.times)
echo "@@BENCH VmHWM update $h KiB, small static C program $small KiB"
# What the stream holds in memory by design: the images written in place
# (here the one-page boot loader); the rest is a few 64 KiB buffers.
held=$(($(wc -c <$T/bld.img) / 1024))
echo "@@BENCH VmHWM stream $(median $T/stream.times 2) KiB$([ $KEYED = yes ] &&
    echo ", with key $(median $T/keyed-stream.times 2) KiB"); images held in memory $held KiB;" \
    "limit (small program + images + 2048 KiB) $((small + held + 2048)) KiB"
grep -q ' [1-9][0-9]*$' $T/floor.times $T/update.times $T/stream-floor.times $T/stream.times \
    $([ $KEYED = yes ] && echo $T/keyed.times $T/keyed-floor.times $T/keyed-stream-floor.times $T/keyed-stream.times) &&
    bench_fail "a run ended with a non-zero status"
echo "@@BENCH DONE"

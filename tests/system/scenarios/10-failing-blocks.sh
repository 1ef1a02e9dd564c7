# Flash blocks failing during updates, injected by the kernel's nandsim:
# - an erase that fails in ker2 (flash_erase reports it and still exits 0),
#   a page of fs2 that reads back wrong after programming, and a first page
#   of an fs2 block that can no longer be programmed, so that its block
#   cannot take the bad-block marker either: the update retires the first
#   block, passes over the second, writes the image around both and
#   switches to bank 2;
# - a package with the largest kernel and file system the banks hold, while
#   ker1 has two more bad blocks near its end: the kernel no longer fits, the
#   update fails with the kernel result and the environment stays as it was;
# - a page of fs1 that can no longer be programmed: the writer tests its
#   block, which fails the test, retires it, writes the image around it and
#   the update switches to bank 1.
# The device then restarts; the shutdown hook checks that the boot texts
# name bank 1 and that bank 1 holds what its records say.
NEEDS="update driver"

# Blocks of the chip: ker1 8-71, ker2 72-135, fs1 136-775, fs2 776-1415;
# 32 pages a block. Besides the factory-bad second block of each bank
# partition, ker1's blocks 61 and 62 (69, 70) are bad.
BADBLOCKS=9,73,137,777,69,70
# Erase of ker2's block 5 (77) always fails; page 5 of fs2's block 24 (800)
# always reads back random bytes; page 3 of fs1's block 30 (166) and the
# first page of fs2's block 12 (788), where its bad-block marker goes, can
# never be programmed (no writes left).
NANDSIM_FAULTS="weakblocks=77:0 gravepages=$((800 * 32 + 5)):0 weakpages=$((166 * 32 + 3)):0,$((788 * 32)):0"

# The largest images the banks take: every block but the factory-bad one.
KER_BLOCKS=63
FS_BLOCKS=639

skip_text() { # OFFSET...
    local o
    for o in "$@"; do printf 'Bad block at %x, 1 block(s) from %x will be skipped\n' $o $o; done
}

env_text() { # the decoded environment, generation flags left out
    env_dump | sed 's/flag [0-9]*/flag F/'
}

# The package with the largest images, built by the library's builder in a
# tmpfs of its own (the root file system holds at most half the memory).
# Left at $FULL; the driver's own copy of it goes to /dev/null.
FULL=/share/full.bin
build_full_package() {
    mkdir -p /share && mount -t tmpfs -o size=160m full /share && mkdir /share/in
    make_image /share/in/bld 150000 21
    make_image /share/in/ker $((KER_BLOCKS * BLOCK - 1000)) 22
    make_image /share/in/fs $((FS_BLOCKS * BLOCK - 1000)) 23
    printf '#!/bin/sh\necho "updater command from the package"\n' >/share/in/cmd
    make_image /share/in/jpg 100000 24
    make_image /share/in/bld2 150000 25
    run upfw-driver mkpkg /dev/null /share/in/bld /share/in/ker /share/in/fs /share/in/cmd /share/in/jpg /share/in/bld2
    printf 'Copy data to image!!!\nUPFW_creat_img = 0\n' | expect_out "build the full package"
    expect_rc "build the full package" 0
    mv /share/qvrt/src/boards/hi3536c/firmware/update_IMG $FULL
    rm -rf /share/in /share/qvrt
}

scenario() {
    factory_env
    build_package
    local P=$T/pkg.bin

    # Bank 1 runs; bank 2 is written. ker2's block 5 holds data of an older
    # kernel; its erase is reported as failed, but nandsim has erased it
    # (it erases, then reports the failure), so every page reads back as
    # programmed. fs2's block 12 cannot be programmed from its first page:
    # it fails its test, and the device refuses its bad-block marker (EIO),
    # which goes into that page; the file system passes over it (UBI checks
    # its blocks when it attaches) and goes on in block 13. The read-back of
    # fs2's grave page never matches, in the block's test neither, so that
    # block is marked bad and its data go to the next block. Nothing of
    # these is printed.
    make_image $T/old-block $BLOCK 31
    dd if=$T/old-block of=$(mtd_dev ker2) bs=$BLOCK seek=5 2>/dev/null
    rm -f $T/old-block
    : >$T/erase.out
    run update -u $P
    {
        update_head $P
        verify_text $P
        bank2_written_text $P uboot
    } | expect_out "failing blocks in bank 2"
    { skip_text 0x10000 0x10000; echo "update success!"; } | expect_err "failing blocks in bank 2"
    expect_rc "failing blocks in bank 2" 0
    expect_log "failing blocks in bank 2" 0 "update success!"
    printf 'flash_erase %s 0 0\n' /dev/mtd4 /dev/mtd6 /dev/mtd2 | check_file "bank 2: partitions erased" $T/erase.log
    # The erase failures flash_erase reported (after its progress text on
    # the same line): the whole-partition erase stops at the bad block, the
    # one-by-one erase then fails on ker2's block 5.
    tr -d '\r' <$T/erase.out | grep -o 'libmtd: error!: .*' >$T/erase-errors
    sed 's/^/    > /' $T/erase-errors
    printf 'libmtd: error!: MEMERASE64 ioctl failed for eraseblock %s\n' "0 (mtd4)" "5 (mtd4)" "0 (mtd6)" |
        check_file "failed erases reported by flash_erase only, the update went on" $T/erase-errors
    check_true "ker2 holds the kernel" holds_image $P 1 ker2
    echo "bad block at 0x10000" | check_file "ker2: only the factory-bad block skipped" $T/bad-met
    check_eq "ker2: the block whose erase failed is not retired" 1 "$(cat $(mtd_sys ker2)/bad_blocks)"
    # The kernel holds the refused mark of block 12 in its table in memory
    # (until the next start), so the read skips it as the writer did.
    check_true "fs2 holds the file system around the retired and the unmarkable block" holds_image $P 2 fs2
    printf 'bad block at 0x%x\n' 0x10000 0xc0000 0x180000 |
        check_file "fs2: factory-bad, unmarkable and retired block skipped" $T/bad-met
    check_eq "fs2: the block that read back wrong is marked bad, the unmarkable one is not" 2 \
        "$(cat $(mtd_sys fs2)/bad_blocks)"
    echo "    > fs2's first weak page refused $(dmesg | grep -c "write failure in page $((788 * 32))") program(s)"
    env_text >$T/dump
    bank2_env_text $P | check_file "bank 2: records stored and banks switched" $T/dump

    # Bank 2 runs. The largest kernel and file system: 63 and 639 blocks, as
    # many as ker2 and fs2 had good ones at the factory. ker1 has only 61 good
    # blocks: the writer fills them up to the partition's end and fails with
    # data left over, before fs1 is reached.
    build_full_package
    local F=$FULL
    read_env && cp $T/env.bin $T/env-before
    : >$T/erase.log
    run update -u $F
    {
        update_head $F
        verify_text $F
        printf 'Get mtd device information!\n  current is fs2 \n  current is ker2 \n'
        target_text $F 1 ker1
    } | expect_out "full package, kernel does not fit"
    {
        skip_text 0x10000 0x3d0000 0x3e0000
        printf '%s\n' "Data was only partially written due to error" "update kernel partition faild!"
    } | expect_err "full package, kernel does not fit"
    expect_rc "full package, kernel does not fit" 0
    expect_log "full package, kernel does not fit" -8 "update kernel partition faild!"
    echo "flash_erase /dev/mtd3 0 0" | check_file "full package: only ker1 erased" $T/erase.log
    slot_image $F 1 $T/want
    head -c $((61 * BLOCK)) $T/want >$T/want-head
    read_part ker1 $((61 * BLOCK)) $T/got >$T/bad-met
    check_true "ker1's good blocks hold the kernel's first 61 blocks" cmp -s $T/want-head $T/got
    printf 'bad block at 0x%x\n' 0x10000 0x3d0000 0x3e0000 | check_file "ker1: bad blocks skipped" $T/bad-met
    # The one save before the erase marked bank 1 not bootable; nothing else
    # of the environment changed.
    {
        upfw-check envdump $T/env-before | sed 's/flag [0-9]*/flag F/' |
            grep -v -e '^current:' -e '^ker1=' -e '^fs1='
        printf '%s\n' 'ker1=name:ker1\tver:0x00000000\tsize:0\tdate:0x00000000 ' \
            'fs1=name:fs1\tver:0x00000000\tsize:0\tdate:0x00000000 '
    } >$T/want-env
    env_text | grep -v '^current:' >$T/dump
    check_file "full package: only bank 1 marked not bootable" $T/dump <$T/want-env
    check_eq "full package: still boots fs2" "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs" \
        "$(env_get bootargs)"
    check_eq "full package: still boots ker2" "nand read 0x82000000 ker2 0x400000; bootm 0x82000000" "$(env_get bootcmd)"
    rm -f $T/want $T/want-head $T/got $F
    umount /share

    # Bank 2 runs; bank 1 is written. The kernel lands in ker1. Programming
    # fs1's weak page fails; the block's test fails on the same page, so the
    # block is marked bad and the file system goes on in the next block.
    # Nothing of it is printed through the pipes.
    read_env && cp $T/env.bin $T/env-bank2
    : >$T/erase.log
    run update -u $P
    {
        update_head $P
        verify_text $P
        printf 'Get mtd device information!\n  current is fs2 \n  current is ker2 \n'
        target_text $P 1 ker1
        nand_done_text $P 1
        target_text $P 2 fs1
        nand_done_text $P 2
    } | expect_out "page of fs1 fails to program"
    { skip_text 0x10000 0x10000; echo "update success!"; } | expect_err "page of fs1 fails to program"
    expect_rc "page of fs1 fails to program" 0
    expect_log "page of fs1 fails to program" 0 "update success!"
    printf 'flash_erase %s 0 0\n' /dev/mtd3 /dev/mtd5 | check_file "bank 1: partitions erased" $T/erase.log
    check_true "ker1 holds the kernel" holds_image $P 1 ker1
    check_true "fs1 holds the file system around the retired block" holds_image $P 2 fs1
    printf 'bad block at 0x%x\n' 0x10000 0x1e0000 | check_file "fs1: factory-bad and retired block skipped" $T/bad-met
    check_eq "fs1: the block that cannot be programmed is marked bad" 2 "$(cat $(mtd_sys fs1)/bad_blocks)"
    # For the record: the programs of the weak page nandsim refused (the
    # image's, then the test's first pattern).
    echo "    > weak page refused $(dmesg | grep -c "write failure in page $((166 * 32 + 3))") program(s)"
    # Bank 1's records stored anew (so last), then the boot texts.
    {
        upfw-check envdump $T/env-bank2 | sed 's/flag [0-9]*/flag F/' |
            grep -v -e '^ker1=' -e '^fs1=' -e '^bootargs=' -e '^bootcmd='
        record_text $P 1 ker1
        record_text $P 2 fs1
        echo "bootargs=$BOOTARGS_FS1"
        echo "bootcmd=$BOOTCMD_KER1"
    } >$T/want-env
    env_text >$T/dump
    check_file "bank 1: records stored and banks switched" $T/dump <$T/want-env

    # Restart: the checks go on in the shutdown hook.
    reboot
    sleep 30
    fail "the device did not restart"
}

# What the boot loader finds after the restart: bank 1 named by both boot
# texts, and its kernel and file system as their records describe them.
on_reboot() {
    local P=$T/pkg.bin
    check_eq "after the restart: boots fs1" "$BOOTARGS_FS1" "$(env_get bootargs)"
    check_eq "after the restart: boots ker1" "$BOOTCMD_KER1" "$(env_get bootcmd)"
    check_eq "after the restart: ker1 record" "$(record_text $P 1 ker1 | sed 's/^ker1=//')" "$(env_get ker1)"
    check_eq "after the restart: fs1 record" "$(record_text $P 2 fs1 | sed 's/^fs1=//')" "$(env_get fs1)"
    check_true "after the restart: ker1 holds its recorded kernel" holds_image $P 1 ker1
    check_true "after the restart: fs1 holds its recorded file system" holds_image $P 2 fs1
}

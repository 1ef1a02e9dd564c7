# A full update from a package built by the library's builder, on a device
# booting bank 1 whose other bank has a factory-bad block in both its kernel
# and its file-system partition: the images land in bank 2 around the bad
# blocks, the boot loader and logo are renewed by their version rules, the
# records are stored and the boot settings switched. A second update from
# the same package goes back to bank 1.
NEEDS="update driver"

scenario() {
    factory_env
    build_package
    local P=$T/pkg.bin
    run upfw-check pkginfo $P
    check_eq "every image's CRC matches" 6 "$(grep -c 'data=ok' $T/out)"
    check_true "builder's version" grep -qx 'build_version=9.0.19-r2' $T/out

    run update -l $P
    { echo "List upfw $P infomation."; listing_text $P; } | expect_out "list"
    expect_no_err "list"
    expect_rc "list" 0

    # First update: bank 1 runs, bank 2 is written.
    run update -u $P
    {
        update_head $P
        verify_text $P
        bank2_written_text $P uboot
    } | expect_out "first update"
    printf '%s\n' "Bad block at 10000, 1 block(s) from 10000 will be skipped" \
        "Bad block at 10000, 1 block(s) from 10000 will be skipped" "update success!" |
        expect_err "first update"
    expect_rc "first update" 0
    expect_log "first update" 0 "update success!"
    printf 'flash_erase %s 0 0\n' /dev/mtd4 /dev/mtd6 /dev/mtd2 | check_file "partitions erased" $T/erase.log
    check_true "boot loader holds the package's" holds_image $P 0 uboot
    check_true "ker2 holds the package's kernel" holds_image $P 1 ker2
    echo "bad block at 0x10000" | check_file "kernel stepped over ker2's bad block" $T/bad-met
    check_true "fs2 holds the package's file system" holds_image $P 2 fs2
    echo "bad block at 0x10000" | check_file "file system stepped over fs2's bad block" $T/bad-met
    check_true "logo holds the package's picture" holds_image $P 4 logo
    check_true "bank 1 kernel untouched" is_erased ker1 1048576
    check_true "bank 1 file system untouched" is_erased fs1 1048576
    local p
    for p in ker2 fs2 logo; do
        check_eq "no block of $p marked bad" "$([ $p = logo ] && echo 0 || echo 1)" "$(cat $(mtd_sys $p)/bad_blocks)"
    done
    env_dump | sed 's/flag [0-9]*/flag F/' >$T/dump
    bank2_env_text $P | check_file "environment after the first update" $T/dump
    check_true "no database marker for a 9.x device" test ! -e /mnt/nand/updb.cfg

    # Second update from the same package: back to bank 1. The boot loader
    # and logo are current now and stay as they are.
    : >$T/erase.log
    cp $T/env.bin $T/env-before
    run update -u $P
    {
        update_head $P
        verify_text $P
        printf 'Get mtd device information!\n  current is fs2 \n  current is ker2 \n'
        target_text $P 1 ker1
        nand_done_text $P 1
        target_text $P 2 fs1
        nand_done_text $P 2
    } | expect_out "second update"
    printf '%s\n' "Bad block at 10000, 1 block(s) from 10000 will be skipped" \
        "Bad block at 10000, 1 block(s) from 10000 will be skipped" "update success!" |
        expect_err "second update"
    expect_rc "second update" 0
    expect_log "second update" 0 "update success!"
    printf 'flash_erase %s 0 0\n' /dev/mtd3 /dev/mtd5 | check_file "partitions erased" $T/erase.log
    check_true "ker1 holds the package's kernel" holds_image $P 1 ker1
    check_true "fs1 holds the package's file system" holds_image $P 2 fs1
    check_true "ker2 still holds the kernel" holds_image $P 1 ker2
    check_true "fs2 still holds the file system" holds_image $P 2 fs2
    env_dump | sed 's/flag [0-9]*/flag F/' >$T/dump
    {
        printf 'copy 0: crc ok, flag F\ncopy 1: crc ok, flag F\ncurrent: 0\nother copy: same text\n'
        printf '%s\n' bootdelay=1 baudrate=115200
        record_text $P 0 uboot
        record_text $P 1 ker2
        record_text $P 2 fs2
        record_text $P 4 logo
        record_text $P 1 ker1
        record_text $P 2 fs1
        echo "bootargs=$BOOTARGS_FS1"
        echo "bootcmd=$BOOTCMD_KER1"
    } | check_file "environment after the second update" $T/dump

    # The reports mark the running bank.
    local rec
    show_records() { # SIZE-FORMAT: show or version
        for rec in "0 uboot" "4 logo" "1 ker1:(current)" "1 ker2" "2 fs1:(current)" "2 fs2"; do
            set -- $rec
            load_slot $P $1
            case $2 in *:*) echo "$2" ;; *) echo "$2:" ;; esac
            printf '\tversion = %s\n' "$(version_text $S_version)"
            if [ $mode = show ]; then
                printf '\tsize    = 0x%08X (%d K)\n' $S_size $((S_size / 1024))
            else
                printf '\tsize    = %d K\n' $((S_size / 1024))
            fi
            printf '\tdate    = %s\n' "$(date_text $S_date)"
        done
    }
    run update --version
    { echo "Vantorell update version: 0.1.0.1"; mode=version show_records; } | expect_out "version report"
    expect_rc "version report" 0
    run update --show
    {
        echo "Vantorell update version: 1.0.1 "
        mode=show show_records
        printf '\nMore details:\n\nMtd information: \n'
        cat /proc/mtd
        printf '%s\n' bootdelay=1 baudrate=115200
        for rec in "0 uboot" "1 ker2" "2 fs2" "4 logo" "1 ker1" "2 fs1"; do
            record_text $P $rec | sed 's/\\t/\t/g'
        done
        echo "bootargs=$BOOTARGS_FS1"
        echo "bootcmd=$BOOTCMD_KER1"
    } | expect_out "show report"
    expect_no_err "show report"
}

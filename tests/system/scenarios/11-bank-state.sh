# Bank state on the real kernel, which runs from bank 1 (its command line
# carries ubi.mtd=fs1, as the boot loader passes it). A bank that holds no
# complete image is never switched to: neither the second bank of a factory
# device nor one whose update failed. After an update the boot texts name
# the new bank while the kernel still runs the old one: a second update
# before the restart, and --test, refuse to write the running bank.
# A boot loader that does not fit its device is refused before anything is
# erased or stored. A factory environment that records no bank switches
# back and forth: after an update into bank 2, -S 1 restarts into bank 1.
NEEDS=update
KERNEL_ARGS="ubi.mtd=fs1"

# -S 2 refused: the help, the failure, nothing stored, no restart.
expect_switch_refused() { # DESCRIPTION
    read_env && cp $T/env.bin $T/env-before
    run update -S 2
    update --help >$T/help
    expect_out "$1" <$T/help
    echo "switch system faild." | expect_err "$1"
    expect_rc "$1" 255
    read_env
    check_true "$1: environment unchanged" cmp -s $T/env.bin $T/env-before
}

scenario() {
    check_true "the kernel runs from bank 1" grep -q 'ubi.mtd=fs1' /proc/cmdline
    factory_env
    # A package whose boot loader (600000 bytes) does not fit the 512 KiB
    # device, built before build_package drops the build tree.
    make_image $T/big-bld 600000 21
    make_image $T/big-ker 4096 22
    make_image $T/big-fs 4096 23
    printf '#!/bin/sh\n' >$T/big-cmd
    make_image $T/big-jpg 4096 25
    make_image $T/big-bld2 4096 26
    run upfw-driver mkpkg $T/big.bin $T/big-bld $T/big-ker $T/big-fs $T/big-cmd $T/big-jpg $T/big-bld2
    expect_rc "build the package with an oversized boot loader" 0
    rm -f $T/big-*
    build_package
    local P=$T/pkg.bin

    # A factory device: bank 2 was never written.
    expect_switch_refused "-S 2 to a bank never written"

    # A failed update leaves bank 2 marked not bootable, in one save before
    # the first erase.
    : >$T/erase.log
    touch $T/erase-fails
    run update -u $P
    expect_log "failed update" -8 "update kernel partition faild!"
    check_eq "failed update: ker2 marked not bootable" 'name:ker2\tver:0x00000000\tsize:0\tdate:0x00000000 ' \
        "$(env_get ker2)"
    check_eq "failed update: fs2 marked not bootable" 'name:fs2\tver:0x00000000\tsize:0\tdate:0x00000000 ' \
        "$(env_get fs2)"
    check_eq "failed update: still boots fs1" "$BOOTARGS_FS1" "$(env_get bootargs)"
    expect_switch_refused "-S 2 after a failed update"
    run update --show
    check_eq "--show lists no partition of bank 2" 0 "$(grep -c -e '^ker2:' -e '^fs2:' $T/out)"
    run update --version
    check_eq "--version lists no partition of bank 2" 0 "$(grep -c -e '^ker2:' -e '^fs2:' $T/out)"

    # The update into bank 2 succeeds; the kernel still runs bank 1.
    : >$T/erase.log
    run update -u $P
    expect_rc "update into bank 2" 0
    expect_log "update into bank 2" 0 "update success!"
    check_true "ker2 holds the package's kernel" holds_image $P 1 ker2
    check_true "fs2 holds the package's file system" holds_image $P 2 fs2
    check_eq "the boot texts name bank 2" "$(echo "$BOOTARGS_FS1" | sed 's/=fs1/=fs2/')" "$(env_get bootargs)"

    # A second update before the restart would write bank 1, which runs.
    read_env && cp $T/env.bin $T/env-before
    : >$T/erase.log
    run update -u $P
    {
        update_head $P
        verify_text $P
        printf 'Get mtd device information!\n  current is fs2 \n  current is ker2 \n'
    } | expect_out "second update before the restart"
    echo "update ptb partition faild!" | expect_err "second update before the restart"
    expect_rc "second update before the restart" 0
    expect_log "second update before the restart" -4 "update ptb partition faild!"
    check_true "second update: nothing erased" test ! -s $T/erase.log
    read_env
    check_true "second update: environment unchanged" cmp -s $T/env.bin $T/env-before
    check_true "second update: ker1 untouched" is_erased ker1 1048576
    check_true "second update: fs1 untouched" is_erased fs1 1048576

    run update --test $P
    echo "update: $P: bank 1 is running; restart into the new bank first" | expect_err "--test"
    expect_no_out "--test"
    expect_rc "--test" 1

    # An oversized boot loader: refused before the first erase of anything,
    # the environment byte-identical (no mark of bank 1 or 2).
    factory_env
    read_env && cp $T/env.bin $T/env-before
    : >$T/erase.log
    run update -u $T/big.bin
    expect_rc "oversized boot loader" 0
    expect_log "oversized boot loader" -5 "update bld partition faild!"
    check_true "oversized boot loader: nothing erased" test ! -s $T/erase.log
    read_env
    check_true "oversized boot loader: environment unchanged" cmp -s $T/env.bin $T/env-before

    # A factory environment without bank records: bank 1's kernel is on
    # flash (its first pages written here), bank 2 was never written.
    upfw-check mkenv $T/bare-env.bin \
        "bootargs=$BOOTARGS_FS1" "bootcmd=$BOOTCMD_KER1" bootdelay=1 baudrate=115200 \
        record:uboot:0x49010009:262144:0x07e30101 record:logo:0x49010001:131072:0x07e30101 &&
        write_env $T/bare-env.bin
    # (The whole-chip erase falls back to one block at a time past the bad block.)
    $FLASH_ERASE -q "$(mtd_dev ker1)" 0 0 >/dev/null 2>&1
    $FLASH_ERASE -q "$(mtd_dev ker2)" 0 0 >/dev/null 2>&1
    check_true "factory device: bank 2 is empty" is_erased ker2 1048576
    put_kernel_head ker1
    expect_switch_refused "-S 2 to the empty bank of a factory device"
    run update -u $P
    expect_log "factory device: update into bank 2" 0 "update success!"
    check_eq "factory device: the boot texts name bank 2" "$(echo "$BOOTARGS_FS1" | sed 's/=fs1/=fs2/')" \
        "$(env_get bootargs)"
    check_eq "factory device: still no record of bank 1" "" "$(env_get ker1)$(env_get fs1)"

    # Back to bank 1, which has no records: switched, and restarted.
    run update -S 1
    sleep 30
    fail "update -S 1 did not restart the device"
}

on_reboot() {
    printf '\tFilesys will switch to fs1 after reboot!\n' | check_file "-S 1: standard output" $T/out
    check_eq "-S 1: boot arguments name bank 1" "$BOOTARGS_FS1" "$(env_get bootargs)"
    check_eq "-S 1: boot command names bank 1" "$BOOTCMD_KER1" "$(env_get bootcmd)"
}

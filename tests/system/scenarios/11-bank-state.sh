# Bank state on the real kernel, which runs from bank 1 (its command line
# carries ubi.mtd=fs1, as the boot loader passes it). A bank that holds no
# complete image is never switched to: neither the second bank of a factory
# device nor one whose update failed. After an update the boot texts name
# the new bank while the kernel still runs the old one: a second update
# before the restart, and --test, refuse to write the running bank.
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
}

# The running bank as the kernel shows it. The command line names bank 1
# only in quotes, after a quoted decoy naming fs2 (the kernel removes the
# quotes; the host passes the text between the outer quotes below as it is).
# After an update the boot texts name bank 2 while the kernel still runs
# bank 1: a second update is refused (-4, nothing erased) and --json-status
# says bank 1 runs. Then UBI attached to fs2 outweighs the command line:
# the kernel's state wins, and an update into bank 2 is refused.
NEEDS=update
KERNEL_ARGS="note="was=fs2" "ubi.mtd=fs1""

# UBI attached to partition NAME: the kernel's own UBI when the guest has
# its module, else its sysfs entry laid out by hand (a kernel cache prepared
# before UBI was a guest module lacks it).
attach_ubi() { # NAME
    local dev
    dev=$(mtd_dev "$1")
    if [ -e /lib/modules/ubi.ko ]; then
        $FLASH_ERASE -q "$dev" 0 0 && insmod /lib/modules/ubi.ko mtd="$1"
    else
        echo "# no ubi.ko in the kernel cache: UBI's sysfs entry laid out by hand"
        mount -t tmpfs none /sys/class && mkdir -p /sys/class/ubi/ubi0 &&
            echo "${dev#/dev/mtd}" >/sys/class/ubi/ubi0/mtd_num
    fi
}
# The tmpfs hides the other classes (the read-back helpers use mtd's).
detach_ubi() {
    if [ -e /lib/modules/ubi.ko ]; then rmmod ubi; else umount /sys/class; fi
}

# The second update is refused as the running bank's: the contract's
# output, result -4, nothing erased, environment unchanged.
expect_running_refused() { # DESCRIPTION PACKAGE
    read_env && cp $T/env.bin $T/env-before
    : >$T/erase.log
    run update -u "$2"
    echo "update ptb partition faild!" | expect_err "$1"
    expect_rc "$1" 0
    expect_log "$1" -4 "update ptb partition faild!"
    check_true "$1: nothing erased" test ! -s $T/erase.log
    read_env
    check_true "$1: environment unchanged" cmp -s $T/env.bin $T/env-before
}

scenario() {
    check_true "the command line names fs1 only in quotes" grep -q 'note="was=fs2" "ubi.mtd=fs1"' /proc/cmdline
    check_true "no UBI device" test ! -e /sys/class/ubi/ubi0
    factory_env
    build_package
    local P=$T/pkg.bin

    run update --json-status
    check_true "--json-status: bank 1 runs" grep -q '^  "running_bank": 1,$' $T/out

    : >$T/erase.log
    run update -u $P
    expect_rc "update into bank 2" 0
    expect_log "update into bank 2" 0 "update success!"
    check_true "ker2 holds the package's kernel" holds_image $P 1 ker2

    expect_running_refused "second update before the restart" $P
    check_true "second update: fs1 untouched" is_erased fs1 1048576
    run update --test $P
    echo "update: $P: bank 1 is running; restart into the new bank first" | expect_err "--test"
    expect_rc "--test" 1

    # UBI on fs2: the kernel's state says bank 2 runs, whatever the command
    # line says. With the factory's boot texts (bank 1) an update would
    # write bank 2.
    write_env $T/factory-env.bin
    attach_ubi fs2
    check_eq "UBI is attached to fs2" "$(mtd_dev fs2)" "/dev/mtd$(cat /sys/class/ubi/ubi0/mtd_num)"
    run update --json-status
    check_true "--json-status: bank 2 runs" grep -q '^  "running_bank": 2,$' $T/out
    expect_running_refused "update into the bank UBI is attached to" $P
    detach_ubi
    check_true "ker2 still holds the package's kernel" holds_image $P 1 ker2
}

# The program killed (SIGKILL) while it writes the file system into bank 2,
# then run again in the same boot: the device still boots bank 1 in between,
# and the second update completes and switches.
NEEDS="update driver"
FS_SIZE=8388608
# Simulated program times (1 ms a page: some 4 s for the file system), so
# that the kill lands while the file system is written however busy the
# host running the virtual device is.
NANDSIM_FAULTS="do_delays=1 programming_delay=1000"

fs2_written() { ! is_erased fs2 $PAGE; }

scenario() {
    factory_env
    build_package
    local P=$T/pkg.bin
    load_slot $P 2
    local fs_size=$S_size

    update -u $P >$T/out 2>$T/err &
    local pid=$! waited=0
    # Wait until the file system's erase is done and its first page written.
    while [ $waited -lt 1200 ]; do
        grep -q "flash_erase /dev/mtd6" $T/erase.log 2>/dev/null && fs2_written && break
        usleep 100000
        waited=$((waited + 1))
    done
    kill -9 $pid
    wait $pid
    echo "killed update after $((waited / 10)) s"
    echo "--- its output"
    cat $T/out $T/err

    check_true "killed while the file system was being written" fs2_written
    check_true "file system write unfinished" sh -c "dd if=$(mtd_dev fs2) bs=$PAGE skip=$(((fs_size + BLOCK) / PAGE - 1)) count=1 2>/dev/null | tr -d '\377' | cmp -s - /dev/null"
    check_true "no result logged" test ! -e /mnt/nand/upfw.log
    check_eq "still boots fs1" "$BOOTARGS_FS1" "$(env_get bootargs)"
    check_eq "still boots ker1" "$BOOTCMD_KER1" "$(env_get bootcmd)"
    check_true "kernel recorded" test "$(env_get ker2)" = "$(record_text $P 1 ker2 | sed 's/^ker2=//')"
    check_eq "file system marked not bootable" 'name:fs2\tver:0x00000000\tsize:0\tdate:0x00000000 ' \
        "$(env_get fs2)"
    check_true "environment copies agree" sh -c "upfw-check envdump $T/env.bin | grep -qx 'other copy: same text'"

    # Again, in the same boot.
    : >$T/erase.log
    run update -u $P
    {
        update_head $P
        verify_text $P
        bank2_written_text $P
    } | expect_out "update after the kill"
    printf '%s\n' "Bad block at 10000, 1 block(s) from 10000 will be skipped" \
        "Bad block at 10000, 1 block(s) from 10000 will be skipped" "update success!" |
        expect_err "update after the kill"
    expect_rc "update after the kill" 0
    expect_log "update after the kill" 0 "update success!"
    printf 'flash_erase %s 0 0\n' /dev/mtd4 /dev/mtd6 /dev/mtd2 | check_file "partitions erased again" $T/erase.log
    check_true "ker2 holds the kernel" holds_image $P 1 ker2
    check_true "fs2 holds the file system" holds_image $P 2 fs2
    check_true "logo holds the picture" holds_image $P 4 logo
    check_true "boot loader holds the package's" holds_image $P 0 uboot
    check_eq "boots fs2" "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs" \
        "$(env_get bootargs)"
    check_eq "boots ker2" "nand read 0x82000000 ker2 0x400000; bootm 0x82000000" "$(env_get bootcmd)"
    check_eq "file system recorded" "$(record_text $P 2 fs2 | sed 's/^fs2=//')" "$(env_get fs2)"
}

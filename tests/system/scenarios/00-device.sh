# The virtual device itself: partitions by name, chip types and geometry,
# factory-bad blocks, the platform's erase command, the I2C bus, the model
# query and the file systems the program relies on, and the factory
# environment. Needs none of the project's programs but the test tools.
NEEDS=

scenario() {
    check_file "partition list" /proc/mtd <<'END'
dev:    size   erasesize  name
mtd0: 00080000 00010000 "uboot"
mtd1: 00020000 00010000 "env"
mtd2: 00060000 00010000 "logo"
mtd3: 00400000 00010000 "ker1"
mtd4: 00400000 00010000 "ker2"
mtd5: 02800000 00010000 "fs1"
mtd6: 02800000 00010000 "fs2"
mtd7: 00800000 00010000 "cfg"
mtd8: 00800000 00010000 "oem"
mtd9: 01780000 00010000 "rsd"
END
    check_eq "boot loader chip type" ram "$(cat $(mtd_sys uboot)/type)"
    check_eq "environment chip type" nand "$(cat $(mtd_sys env)/type)"
    check_eq "NAND page size" 2048 "$(cat $(mtd_sys env)/writesize)"
    check_eq "NAND spare area" 64 "$(cat $(mtd_sys env)/oobsize)"
    local p
    for p in ker1 ker2 fs1 fs2; do
        check_eq "one factory-bad block in $p" 1 "$(cat $(mtd_sys $p)/bad_blocks)"
    done
    check_eq "no bad block in env" 0 "$(cat $(mtd_sys env)/bad_blocks)"
    check_true "fresh environment partition is erased" is_erased env 131072

    # The platform's erase command steps over the bad block (ker2's second).
    make_image $T/blocks 65536 1
    dd if=$T/blocks of=$(mtd_dev ker2) bs=$PAGE 2>/dev/null
    run $FLASH_ERASE $(mtd_dev ker2) 0 0
    expect_rc "flash_erase over a bad block" 0
    check_true "flash_erase mentions the bad block" grep -q "Skipping bad block" $T/out
    check_true "ker2 erased" is_erased ker2 65536

    # Pages read back as written; the bad-block reader skips block 73.
    make_image $T/img 65536 2
    dd if=$T/img of=$(mtd_dev ker2) bs=$PAGE 2>/dev/null
    run upfw-check readmtd $(mtd_dev ker2) 131072 $T/back
    echo "bad block at 0x10000" | expect_out "bad blocks met reading ker2"
    dd if=$T/back of=$T/first bs=65536 count=1 2>/dev/null
    check_true "first block of ker2 holds the data" cmp -s $T/img $T/first

    # The boot loader chip erases and writes like NOR flash.
    run $FLASH_ERASE $(mtd_dev uboot) 0 0
    expect_rc "erase the boot loader chip" 0
    make_image $T/bld 70000 3
    dd if=$T/bld of=$(mtd_dev uboot) bs=10240 2>/dev/null
    dd if=$(mtd_dev uboot) of=$T/bldback bs=70000 count=1 2>/dev/null
    check_true "boot loader chip reads back" cmp -s $T/bld $T/bldback

    check_true "page cache can be dropped" sh -c 'echo 3 > /proc/sys/vm/drop_caches'
    check_eq "model query" "$MODEL" "$(qvchip_update | head -n 1)"
    check_true "result log directory" test -d /mnt/nand
    check_true "shared memory directory" test -d /dev/shm

    # Identity EEPROM at 0x51 and the PSE chip at 0x70: SMBus byte access.
    check_true "I2C bus 0" test -c /dev/i2c-0
    i2cset -y 0 0x51 0x05 0x5a
    check_eq "EEPROM byte write and read" 0x5a "$(i2cget -y 0 0x51 0x05)"
    check_true "PSE chip answers" sh -c "i2cget -y 0 0x70 0x00 >/dev/null"

    # The factory environment every scenario starts from: the image the host
    # built with upfw-env from factory-env.txt, read by upfw-check's own
    # decoder (both copies intact and alike, copy 0 in use, the listed
    # variables), and printed back by upfw-env from the partition.
    factory_env
    env_dump >$T/dump
    {
        printf 'copy 0: crc ok, flag 1\ncopy 1: crc ok, flag 0\ncurrent: 0\nother copy: same text\n'
        sed 's/\\/\\\\/g; s/\t/\\t/g' /system/factory-env.txt
    } | check_file "factory environment on flash" $T/dump
    run upfw-env dump /dev/mtd1
    check_file "upfw-env dump of the partition" $T/out </system/factory-env.txt
    expect_no_err "upfw-env dump of the partition"
    expect_rc "upfw-env dump of the partition" 0
    # A variant: another version in place, an item after the list.
    FS1_VER=0x49070020 factory_env extra=1
    check_eq "variant: version in place" 'name:fs1\tver:0x49070020\tsize:6291456\tdate:0x07e30101 ' "$(env_get fs1)"
    check_eq "variant: item added" 1 "$(env_get extra)"
}

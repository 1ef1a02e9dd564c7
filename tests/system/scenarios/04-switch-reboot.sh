# Boot state and bank switching: -B toggles the boot state, -S with a bad
# index refuses without touching anything, and -S 0 stores the other bank in
# the environment, waits and restarts the device (bank 2 holds complete
# images: its records are there, and its kernel partition holds a kernel). The checks after the
# restart request run in the device's shutdown hook (on_reboot), before the
# device goes down.
NEEDS=update

scenario() {
    factory_env bootState=None record:ker2:0x49010005:1572864:0x07e30101 record:fs2:0x49090013:6291456:0x07e30101
    put_kernel_head ker2

    run update -B 1
    expect_no_out "-B 1"
    expect_no_err "-B 1"
    expect_rc "-B 1" 0
    check_eq "-B 1 stored" Done "$(env_get bootState)"
    run update --bootState=0
    expect_rc "--bootState=0" 0
    check_eq "--bootState=0 stored" None "$(env_get bootState)"
    read_env && cp $T/env.bin $T/env-before
    run update -B 0
    expect_rc "-B 0 when already None" 0
    read_env
    check_true "-B 0 when already None writes nothing" cmp -s $T/env.bin $T/env-before

    run update -S 3
    update --help >$T/help
    expect_out "-S 3" <$T/help
    printf '%s\n' "Unknown fs index, please choose 1 or 2" "switch system faild." | expect_err "-S 3"
    expect_rc "-S 3" 255
    read_env
    check_true "-S 3 changes nothing" cmp -s $T/env.bin $T/env-before

    # Restart into the other bank. The device must go down while the rest of
    # this function waits.
    cut -d' ' -f1 /proc/uptime >$T/switch-started
    run update -S 0
    sleep 30
    fail "update -S 0 did not restart the device"
}

on_reboot() {
    local started now
    started=$(cut -d. -f1 $T/switch-started)
    now=$(cut -d. -f1 /proc/uptime)
    printf '\tFilesys will switch to fs2 after reboot!\n' | check_file "-S 0: standard output" $T/out
    check_true "-S 0: waited before restarting" test $((now - started)) -ge 3
    env_dump | sed 's/flag [0-9]*/flag F/' >$T/dump
    {
        printf 'copy 0: crc ok, flag F\ncopy 1: crc ok, flag F\ncurrent: 0\nother copy: same text\n'
        printf '%s\n' bootdelay=1 baudrate=115200
        printf '%s=name:%s\\tver:0x%08x\\tsize:%u\\tdate:0x07e30101 \n' \
            uboot uboot 0x49010009 262144 logo logo 0x49010001 131072 \
            ker1 ker1 0x49010004 1572864 fs1 fs1 0x49090012 6291456 \
            ker2 ker2 0x49010005 1572864 fs2 fs2 0x49090013 6291456
        echo bootState=None
        echo "bootargs=mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs"
        echo "bootcmd=nand read 0x82000000 ker2 0x400000; bootm 0x82000000"
    } | check_file "-S 0: environment saved before the restart" $T/dump
}

# Restarts that keep the flash, for scenarios that follow the device across
# its starts (trial boot). The simulated flash lives in the guest's memory,
# so it is handed to the host before the restart and laid back after it:
#  - restart_device writes the kept part of the flash to the second serial
#    port (the host keeps it in build/system/logs/NAME.log.flash), prints
#    "@@RESTART N" and powers off; the host boots the device again with that
#    file as /root/flash.bin and N as /root/start;
#  - the scenario runner then sets the devices up, lays the flash back
#    (restore_flash), runs the boot loader's step (upfw-boot-loader, the
#    stand-in for the boot loader's trial rule) and calls the scenario's
#    on_start N instead of scenario.
# Kept: the whole environment partition and the first erase block of each
# kernel partition (which tells whether the bank holds a kernel). Nothing
# else of a bank is read after a restart.
KEPT_PARTS="env:2 ker1:1 ker2:1"  # NAME:erase blocks, in this order

restart_device() { # N: the start the next boot is
    local part name blocks
    stty -F /dev/ttyS1 raw -echo 2>/dev/null
    for part in $KEPT_PARTS; do
        name=${part%%:*}
        blocks=${part#*:}
        dd if="$(mtd_dev "$name")" bs=$BLOCK count="$blocks" 2>/dev/null
    done >/dev/ttyS1
    # The port has no drain request in busybox: time for the last bytes.
    sleep 5
    echo "@@RESTART $1"
    touch $T/poweroff-requested
    poweroff
    sleep 60
}

# Lays the kept flash back onto the freshly set-up devices. 0 when done.
restore_flash() {
    local part name blocks skip=0 dev
    for part in $KEPT_PARTS; do
        name=${part%%:*}
        blocks=${part#*:}
        dev=$(mtd_dev "$name")
        dd if=/root/flash.bin of=$T/kept bs=$BLOCK skip=$skip count="$blocks" 2>/dev/null || return 1
        $FLASH_ERASE -q "$dev" 0 "$blocks" || return 1
        dd if=$T/kept of="$dev" bs=$PAGE 2>/dev/null || return 1
        skip=$((skip + blocks))
    done
    rm -f $T/kept
}

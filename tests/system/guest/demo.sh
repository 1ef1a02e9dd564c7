#!/bin/sh
# The demo session on the virtual device: build a package, list it, update,
# show, switch. Every command is printed before its output, as typed.
# "demo.sh restarted" is run by the shutdown hook when the switch restarts
# the device.
. /system/lib.sh

title() { printf '\n=== %s\n' "$*"; }
note() { printf '%s\n' "$*"; }
cmd() {
    printf '\nnvr# %s\n' "$*"
    sh -c "$*"
}

if [ "$1" = restarted ]; then
    title "The device restarts"
    note "The switch was saved before the restart; the boot loader will now start:"
    printf '  bootargs=%s\n  bootcmd=%s\n' "$(env_get bootargs)" "$(env_get bootcmd)"
    note ""
    note "End of the demo. The transcript of the system tests shows much more:"
    note "tests/system/run-system-tests -v"
    exit 0
fi

setup_devices >/dev/null || { echo "device set-up failed"; exit 1; }
if [ ! -x /usr/bin/update ] || [ ! -x /usr/bin/upfw-driver ]; then
    note "The update program or the test driver did not build; see build/system/build.log."
    exit 1
fi

title "The device"
note "A Linux $(uname -r) kernel in qemu stands in for the recorder: its NAND flash"
note "(128 MiB, 2 KiB pages, 64 KiB blocks) is the kernel's nandsim, the boot loader's"
note "flash a RAM chip, partitioned and named as on the device. Blocks 9, 73, 137 and"
note "777 are factory-bad: one in each kernel and file-system partition."
cmd "cat /proc/mtd"
factory_env
note ""
note "Its boot environment says: boot bank 1 (kernel ker1, file system fs1)."
cmd "update --show | head -n 17"

title "1. Build an upgrade package"
note "The firmware build tree holds the images (random bytes here) and, as the"
note "package's updater command, this very update program:"
B=/share/qvrt/targets/hi3536c/firmware
S=/share/qvrt/src/boards/hi3536c/firmware
mkdir -p $B $S
make_image $B/uboot_512M 163840 11
make_image $B/uImage 1572864 12
make_image $B/ubifs 4194304 13
make_image $B/boot.jpg 100000 14
make_image $B/uboot_1024M 163840 15
cp /usr/bin/update $S/update
cmd "ls -l $B $S"
note ""
note "The library's builder (UPFW_creat_img) packs them:"
cmd "upfw-driver creat-img"
cmd "cp $S/update_IMG /dev/shm/updateFM.bin"

title "2. List it"
cmd "update -l /dev/shm/updateFM.bin"

title "3. Update"
note "Without a path, update takes /dev/shm/updateFM.bin. It checks that the package"
note "suits this device, verifies every image's CRC-32, writes kernel and file system"
note "into the bank that is not running (bank 2) around its bad blocks, renews the"
note "boot loader and logo whose versions are newer, and switches the boot settings."
cmd "update -u"
note ""
note "The result log, for the device's own application:"
cmd "cat /mnt/nand/upfw.log"

title "4. Show"
cmd "update --show"

title "5. Switch back to bank 1"
note "-S 0 swaps the bank, saves the environment and restarts the device after 3 s."
touch $T/demo-switching
cmd "update -S 0"
sleep 30

#!/bin/sh
# The demo session on the virtual device: the chain a user follows. Build a
# package with upfw-pack, sign it with a key pair made for this run, put the
# public key on the device, check, list, update with its progress, read the
# status as the device's application does, see a tampered copy refused,
# install from a stream, switch banks. Every command is printed before its output, as typed.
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
    note "End of the demo. For a shell on this device with your own files in /root:"
    note "  ./run demo --shell FILE...      The system tests show much more:"
    note "  tests/system/run-system-tests -v"
    exit 0
fi

setup_devices >/dev/null || { echo "device set-up failed"; exit 1; }
for tool in update upfw-pack upfw-env minisign; do
    if ! command -v $tool >/dev/null; then
        note "$tool is missing on the device; see build/system/build.log (minisign: the host's)."
        exit 1
    fi
done

title "The device"
note "A Linux $(uname -r) kernel in qemu stands in for the recorder: its NAND flash"
note "(128 MiB, 2 KiB pages, 64 KiB blocks) is the kernel's nandsim, the boot loader's"
note "flash a RAM chip, partitioned and named as on the device. Blocks 9, 73, 137 and"
note "777 are factory-bad: one in each kernel and file-system partition."
cmd "cat /proc/mtd"
factory_env
# Bank 1's kernel, as the factory leaves it: a switch to bank 1 needs a bank
# that holds one (the virtual flash starts erased).
put_kernel_head ker1
note ""
note "As it leaves the factory, its boot environment records the boot loader, the"
note "logo and bank 1 (kernel ker1, file system fs1), and boots bank 1."
cmd "update --show | head -n 17"
note ""
note "The factory wrote that environment as an image which upfw-env built on its"
note "build host from a text file of NAME=VALUE lines; for support, upfw-env dump"
note "prints the variables of a partition or of its dump the same way:"
cmd "upfw-env dump /dev/mtd1 | head -n 4"

title "1. Build an upgrade package with upfw-pack"
note "The firmware build's images (random bytes here) and the package's updater"
note "command. The boot-loader slot is what the device's compatibility check reads:"
note "a package without one is refused."
mkdir -p /root/fw && cd /root/fw || exit 1
make_image uboot.bin 163840 11
make_image uImage 1572864 12
make_image rootfs.ubifs 4194304 13
make_image logo.jpg 100000 14
printf '#!/bin/sh\necho "updater command of the package"\n' >updater.sh
cmd "ls -l /root/fw"
cmd "upfw-pack -o update.img bld=uboot.bin ker=uImage fs=rootfs.ubifs cmd=updater.sh jpg=logo.jpg"

title "2. Sign it with minisign"
note "A key pair made for this run only (-W: no password on the secret key); the"
note "signature goes beside the package as update.img.minisig."
cmd "minisign -G -W -p demo.pub -s demo.key >/dev/null && cat demo.pub"
cmd "minisign -S -s demo.key -m update.img -t 'demo build' >/dev/null && ls -l update.img*"

title "3. Provision the public key on the device"
note "With a key in /etc/upfw/keys every package must carry a good signature. A"
note "device gets its keys at the factory, or in its root file system image, so"
note "that an update can rotate them."
cmd "mkdir -p /etc/upfw/keys && cp demo.pub /etc/upfw/keys/ && ls /etc/upfw/keys"

title "4. Check it, then list it"
note "--test runs every check -u would and writes nothing: status 0 means -u would"
note "take the package."
cmd "update --test update.img; echo \"status \$?\""
cmd "update -l update.img"

title "5. Update, with its progress"
note "On a terminal, the long steps draw a progress line (shown here in its final"
note "state). --progress-fd gives the device's application the same events as JSON"
note "lines on a descriptor of its choice; stdout, stderr and the result log are"
note "the same with or without it."
cmd "update -u --progress-fd 3 update.img 3>/tmp/progress.jsonl"
note ""
note "The result log, for the device's own application:"
cmd "cat /mnt/nand/upfw.log"
note ""
note "The progress events (first and last of the file system's write):"
cmd "grep '\"image\":\"fs2\"' /tmp/progress.jsonl | grep write | sed -n '1p;\$p'; wc -l </tmp/progress.jsonl"

title "6. The state, for programs"
note "--json-status only reads. The running bank comes from the kernel's command"
note "line (this virtual device's names none), the next one from the boot texts."
cmd "update --json-status"

title "7. A tampered copy is refused"
note "One byte changed in the kernel image, the signature copied along:"
cmd "cp update.img bad.img && cp update.img.minisig bad.img.minisig && printf X | dd of=bad.img bs=1 seek=300000 conv=notrunc 2>/dev/null"
cmd "update -u bad.img; echo \"status \$?\"; cat /mnt/nand/upfw.log"

title "8. Install from a download, without storing it"
note "'-' reads the package from standard input as it arrives: the application pipes"
note "its download in (here cat stands in for it). The header and every check come"
note "first; the new bank (now bank 1) is written as the bytes arrive and switched to"
note "only once the stream has ended and its signature and CRCs hold."
cmd "cat update.img | update -u - --signature update.img.minisig >/dev/null; echo \"status \$?\"; cat /mnt/nand/upfw.log"
cmd "update --show | grep current"

title "9. Switch back to bank 2"
note "-S 0 swaps the bank, saves the environment and restarts the device after 3 s."
touch $T/demo-switching
cmd "update -S 0"
sleep 30

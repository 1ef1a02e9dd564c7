# Signed packages with the real minisign (the host's, copied into the
# device with its libraries): a key pair made for this run in the device.
# Without a key the unsigned package is taken as ever. With the public key
# in /etc/upfw/keys: the unsigned package and one whose file system image
# was altered (its CRC fixed up, so only the signature tells) are refused
# with nothing written; the update is timed with and without the key; and
# the signed package is taken and the device restarts into bank 2.
NEEDS="update driver"

KEYS=/etc/upfw/keys
BOOTARGS_FS2="mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs"
BOOTCMD_KER2="nand read 0x82000000 ker2 0x400000; bootm 0x82000000"

# A refused package: status 241, the reason and the refusal on standard
# error, the result log, and flash and environment as they were.
expect_refused() { # DESCRIPTION REASON
    expect_no_out "$1"
    printf '%s\n' "$2" "package signature invalid!" | expect_err "$1"
    expect_rc "$1" 241
    expect_log "$1" -15 "package signature invalid!"
    check_file "$1: nothing erased" $T/erase.log </dev/null
    flash_state uboot logo ker2 fs2 | check_file "$1: flash and environment unchanged" $T/state-before
}

provision_key() {
    mkdir -p $KEYS && cp $T/k.pub $KEYS/k.pub
}

# Times `update -u` of the signed package from the factory state, five
# times without and with the key, alternating (upfw-bench run), and prints
# the medians and their ratio.
time_updates() { # PACKAGE
    local i=0 mode
    rm -f $T/nokey.times $T/key.times
    while [ $i -lt 5 ]; do
        i=$((i + 1))
        for mode in nokey key; do
            factory_env
            rm -rf $KEYS
            [ $mode = key ] && provision_key
            sync
            echo 3 >/proc/sys/vm/drop_caches
            upfw-bench run $T/$mode.times update -u "$1" >$T/out 2>$T/err
            check_eq "timed update $i ($mode)" "update success!" "$(tail -n 1 $T/err)"
        done
    done
    median() { cut -d' ' -f1 "$1" | sort -n | sed -n 3p; }
    local n k
    echo "timing: without key (s): $(cut -d' ' -f1 $T/nokey.times | tr '\n' ' ')"
    echo "timing: with key (s):    $(cut -d' ' -f1 $T/key.times | tr '\n' ' ')"
    n=$(median $T/nokey.times)
    k=$(median $T/key.times)
    echo "timing: package $(wc -c <"$1") bytes; median without key $n s, with key $k s," \
        "ratio $(awk "BEGIN { printf \"%.3f\", $k / $n }")"
}

scenario() {
    command -v minisign >/dev/null || { fail "no minisign in the device (install it on the host)"; return; }
    command -v upfw-bench >/dev/null || { fail "no upfw-bench in the device (needs zlib1g-dev)"; return; }
    factory_env
    build_package
    local P=$T/pkg.bin D=$T/tampered.bin

    # No key: the unsigned package is taken, as before signatures.
    check_true "no key directory" test ! -e $KEYS
    run update -u $P
    success_err | expect_err "no key, unsigned package"
    expect_rc "no key, unsigned package" 0
    expect_log "no key, unsigned package" 0 "update success!"
    check_eq "no key, unsigned package: boots fs2" "$BOOTARGS_FS2" "$(env_get bootargs)"

    # A key pair for this run; the device trusts its public key.
    run minisign -G -W -p $T/k.pub -s $T/k.sec
    expect_rc "minisign makes a key pair" 0
    provision_key
    factory_env
    flash_state uboot logo ker2 fs2 >$T/state-before
    rm -f /mnt/nand/upfw.log
    : >$T/erase.log

    # (a) The unsigned package.
    run update -u $P
    expect_refused "key, unsigned package" "$P.minisig: No such file or directory"

    # (b) Signed; then a copy with one byte of the file system image flipped
    # and the slot's CRC fixed up, with the original's signature.
    run minisign -S -s $T/k.sec -m $P
    expect_rc "minisign signs the package" 0
    run minisign -V -p $T/k.pub -m $P
    expect_rc "minisign verifies the signed package" 0
    cp $P $D
    cp $P.minisig $D.minisig
    load_slot $D 2
    local at=$((S_offset + 100000)) byte
    byte=$(dd if=$D bs=1 skip=$at count=1 2>/dev/null | od -An -tu1 | tr -d ' ')
    printf "$(printf '\\%03o' $((byte ^ 1)))" | dd of=$D bs=1 seek=$at conv=notrunc 2>/dev/null
    slot_image $D 2 $T/fs-img
    upfw-check pkgset $D 2 crc 0x$(upfw-bench crc $T/fs-img)
    rm -f $T/fs-img
    # Past the header (the first 2048 bytes) only the flipped byte differs,
    # in the header only slot 2's CRC (bytes 236-239); cmp counts from 1.
    check_eq "tampered package: one image byte differs" $((at + 1)) "$(cmp -l $P $D | awk '$1 > 2048 { print $1 }')"
    check_eq "tampered package: in the header only the CRC" "" \
        "$(cmp -l $P $D | awk '$1 <= 2048 && ($1 < 237 || $1 > 240) { print $1 }')"
    check_eq "tampered package: every image's CRC matches" 6 "$(upfw-check pkginfo $D | grep -c 'data=ok')"
    run minisign -V -p $T/k.pub -m $D
    check_true "minisign refuses the tampered package" test "$(cat $T/rc)" != 0
    rm -f /mnt/nand/upfw.log
    run update -u $D
    expect_refused "key, tampered package" \
        "$D: signature does not match key $KEYS/k.pub (package altered or signed with another key)"
    rm -f $D $D.minisig

    # The cost of the signature check (the package is read once more for its
    # BLAKE2b-512 digest).
    time_updates $P

    # (c) The signed package is taken; the device restarts into bank 2.
    factory_env
    provision_key
    : >$T/erase.log
    run update -u $P
    {
        update_head $P
        verify_text $P
        bank2_written_text $P uboot
    } | expect_out "key, signed package"
    success_err | expect_err "key, signed package"
    expect_rc "key, signed package" 0
    expect_log "key, signed package" 0 "update success!"
    printf 'flash_erase %s 0 0\n' /dev/mtd4 /dev/mtd6 /dev/mtd2 | check_file "key, signed package: partitions erased" $T/erase.log
    check_true "ker2 holds the signed kernel" holds_image $P 1 ker2
    check_true "fs2 holds the signed file system" holds_image $P 2 fs2
    reboot
    sleep 30
    fail "reboot did not restart the device"
}

on_reboot() {
    check_eq "after the restart: boots fs2" "$BOOTARGS_FS2" "$(env_get bootargs)"
    check_eq "after the restart: boots ker2" "$BOOTCMD_KER2" "$(env_get bootcmd)"
    run update --version
    check_true "after the restart: ker2 is the running kernel" grep -qx 'ker2:(current)' $T/out
    check_true "after the restart: fs2 is the running file system" grep -qx 'fs2:(current)' $T/out
}

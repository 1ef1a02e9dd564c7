# Rollback protection with the real minisign: the package is signed with
# `minisign -S -t "rollback:N ..."` for each step. With the key in
# /etc/upfw/keys: index 3 is taken and raises the floor to 3; index 2 is
# refused by -u, -a and --test with nothing written; index 3 is taken again
# (the floor stays 3) and index 4 raises it to 4. Without the key the same
# packages are all taken (index 2 installed, 3 and 4 checked) and the floor
# is left alone; a manual switch back with -S does not lower it either.
NEEDS="update driver"
# A small file system image (still crossing its partition's bad block)
# keeps the six updates within the scenario's time.
FS_SIZE=300000

KEYS=/etc/upfw/keys
BOOTARGS_FS2="mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs"

sign_index() { # N
    run minisign -S -s $T/k.sec -m $T/pkg.bin -t "rollback:$1 test package"
    expect_rc "minisign signs with rollback:$1" 0
}

# An update that was taken: the bank it now boots and the floor.
expect_taken() { # DESCRIPTION FS-BANK FLOOR
    success_err | expect_err "$1"
    expect_rc "$1" 0
    expect_log "$1" 0 "update success!"
    check_eq "$1: bootargs name fs$2" 1 "$(env_get bootargs | grep -c "ubi.mtd=fs$2 ")"
    check_eq "$1: bootcmd names ker$2" 1 "$(env_get bootcmd | grep -c " ker$2 ")"
    check_eq "$1: rollback floor" "$3" "$(env_get upfw_rollback)"
}

scenario() {
    command -v minisign >/dev/null || { fail "no minisign in the device (install it on the host)"; return; }
    factory_env
    build_package
    local P=$T/pkg.bin
    run minisign -G -W -p $T/k.pub -s $T/k.sec
    expect_rc "minisign makes a key pair" 0
    mkdir -p $KEYS && cp $T/k.pub $KEYS/k.pub
    check_eq "a factory device has no rollback floor" "" "$(env_get upfw_rollback)"

    # Index 3 on a device without floor: taken, the floor rises to 3.
    sign_index 3
    run update -u $P
    expect_taken "key, index 3" 2 3

    # Index 2: refused by the update, the extraction and the check alike.
    sign_index 2
    flash_state uboot logo ker1 fs1 >$T/state-before
    rm -f /mnt/nand/upfw.log
    : >$T/erase.log
    local refusal="$P: rollback index 2 is below this device's rollback floor 3"
    run update -u $P
    expect_no_out "key, index 2, -u"
    printf '%s\n' "$refusal" "package rollback index below floor!" | expect_err "key, index 2, -u"
    expect_rc "key, index 2, -u" 240
    expect_log "key, index 2, -u" -16 "package rollback index below floor!"
    run update -a $P
    expect_rc "key, index 2, -a" 240
    check_true "key, index 2, -a: nothing extracted" test ! -e /dev/shm/update
    run update --test $P
    echo "rollback floor: 3" | expect_out "key, index 2, --test"
    echo "update: $P: package rollback index below floor!: $refusal" | expect_err "key, index 2, --test"
    expect_rc "key, index 2, --test" 1
    check_file "key, index 2: nothing erased" $T/erase.log </dev/null
    flash_state uboot logo ker1 fs1 | check_file "key, index 2: flash and environment unchanged" $T/state-before

    # Index 3 again: taken (equal to the floor), back into bank 1.
    sign_index 3
    run update -u $P
    expect_taken "key, index 3 again" 1 3

    # Index 4: taken, the floor rises to 4; the listing shows the index.
    sign_index 4
    run update -l $P
    check_eq "key, index 4: listing's last line" "signature: verified with key $KEYS/k.pub, rollback index 4" \
        "$(tail -n 1 $T/out)"
    run update -u $P
    expect_taken "key, index 4" 2 4

    # Without the key the index means nothing: every package is taken, the
    # floor stays.
    rm -rf $KEYS
    sign_index 2
    run update -u $P
    expect_taken "no key, index 2" 1 4
    local n
    for n in 3 4; do
        sign_index $n
        run update --test $P
        expect_no_out "no key, index $n, --test shows no floor"
        expect_no_err "no key, index $n, --test"
        expect_rc "no key, index $n, --test" 0
    done
    check_eq "no key: rollback floor kept" 4 "$(env_get upfw_rollback)"

    # A manual switch back to the other bank keeps the floor.
    run update -S 0
    sleep 30
    fail "update -S 0 did not restart the device"
}

on_reboot() {
    check_eq "-S 0: boots fs2" "$BOOTARGS_FS2" "$(env_get bootargs)"
    check_eq "-S 0: rollback floor kept" 4 "$(env_get upfw_rollback)"
}

# Packages the device must not take: a damaged image (verification refuses
# before anything is written), a truncated package, files that are no
# package at all, a package refused by the compatibility rules (status 242
# and the result log), and a failing erase in the middle of an update (the
# device keeps booting its old bank). Also: a device on a 7.x release takes
# 9.x and leaves the database marker.
NEEDS="update driver"

# The environment on flash must be exactly as it was.
env_unchanged() { # DESCRIPTION
    read_env
    check_true "$1: environment untouched" cmp -s $T/env.bin $T/env-before
}

scenario() {
    factory_env
    build_package
    local P=$T/pkg.bin D=$T/damaged.bin
    read_env && cp $T/env.bin $T/env-before
    : >$T/erase.log

    # One image damaged: listed as before, refused by verification.
    cp $P $D
    load_slot $D 2
    printf 'DEAD' | dd of=$D bs=1 seek=$((S_offset + 100000)) conv=notrunc 2>/dev/null
    run update -l $D
    { echo "List upfw $D infomation."; listing_text $P; } | expect_out "list a damaged package"
    expect_rc "list a damaged package" 0
    run update -u $D
    { update_head $D; verify_text $D 0 2; } | expect_out "damaged package"
    printf '%s\n' "check_img_crc fs failed" "Verify update firmware faild!" "verify update firmware faild!" |
        expect_err "damaged package"
    expect_rc "damaged package" 0
    expect_log "damaged package" -2 "verify update firmware faild!"
    check_file "damaged package: nothing erased" $T/erase.log </dev/null
    env_unchanged "damaged package"

    # Cut short inside the file system image.
    head -c $((S_offset + 65536 + 1000)) $P >$T/short.bin
    run update -u $T/short.bin
    { update_head $T/short.bin; verify_text $T/short.bin 0 2; } | expect_out "truncated package"
    check_true "truncated package: the short read reported" grep -q '^read output imager: ' $T/err
    tail -n 2 $T/err >$T/err-tail
    printf '%s\n' "Verify update firmware faild!" "verify update firmware faild!" |
        check_file "truncated package: standard error ends" $T/err-tail
    expect_rc "truncated package" 0
    expect_log "truncated package" -2 "verify update firmware faild!"
    check_file "truncated package: nothing erased" $T/erase.log </dev/null
    env_unchanged "truncated package"

    # No header at all, and no file: the compatibility check refuses.
    head -c 1000 $P >$T/tiny.bin
    run update -u $T/tiny.bin
    expect_no_out "1000-byte file"
    check_true "1000-byte file: the short read reported" grep -q '^read output imager: ' $T/err
    check_eq "1000-byte file: refusal echoed" "firmware mismatch!" "$(tail -n 1 $T/err)"
    expect_rc "1000-byte file" 242
    expect_log "1000-byte file" -14 "firmware mismatch!"
    run update -u $T/missing.bin
    expect_no_out "missing package"
    printf '%s\n' "open output imager: No such file or directory" "firmware mismatch!" |
        expect_err "missing package"
    expect_rc "missing package" 242
    env_unchanged "refused files"

    # The erase of the kernel bank fails: the boot loader is already
    # renewed, the device keeps booting bank 1.
    touch $T/erase-fails
    run update -u $P
    {
        update_head $P
        verify_text $P
        printf 'Get mtd device information!\n  current is fs1 \n  current is ker1 \n'
        target_text $P 0 uboot
        target_text $P 1 ker2
    } | expect_out "failing erase"
    printf '%s\n' "Fail on erase mtd device!" "Data was only partially written due to error" \
        "update kernel partition faild!" | expect_err "failing erase"
    expect_rc "failing erase" 0
    expect_log "failing erase" -8 "update kernel partition faild!"
    echo "flash_erase /dev/mtd4 0 0" | check_file "failing erase: erase attempted once" $T/erase.log
    check_true "failing erase: boot loader written before" holds_image $P 0 uboot
    check_eq "failing erase: boot loader recorded" "$(record_text $P 0 uboot | sed 's/^uboot=//')" \
        "$(env_get uboot)"
    check_eq "failing erase: still boots fs1" "$BOOTARGS_FS1" "$(env_get bootargs)"
    check_eq "failing erase: still boots ker1" "$BOOTCMD_KER1" "$(env_get bootcmd)"
    check_eq "failing erase: ker2 marked not bootable" 'name:ker2\tver:0x00000000\tsize:0\tdate:0x00000000 ' \
        "$(env_get ker2)"
    check_eq "failing erase: fs2 marked not bootable" 'name:fs2\tver:0x00000000\tsize:0\tdate:0x00000000 ' \
        "$(env_get fs2)"

    # A boot loader of another platform (72): refused whatever the package.
    UBOOT_VER=0x48010009 factory_env
    read_env && cp $T/env.bin $T/env-before
    : >$T/erase.log
    run update -u $P
    printf 'version = 9.0.19\nplatform dismatch !\n' | expect_out "other platform"
    echo "firmware mismatch!" | expect_err "other platform"
    expect_rc "other platform" 242
    expect_log "other platform" -14 "firmware mismatch!"
    run update -a -u $P
    printf 'version = 9.0.19\nplatform dismatch !\n' | expect_out "other platform, -a -u"
    expect_rc "other platform, -a -u" 242
    check_file "other platform: nothing erased" $T/erase.log </dev/null
    env_unchanged "other platform"
    # -e skips the check: the package's updater command comes out.
    rm -f /dev/shm/update
    run update -e $P
    printf 'Analysis image %s \n==============name %s=\nCreate file: /dev/shm/update \n' $P $P |
        expect_out "-e on a refused package"
    expect_no_err "-e on a refused package"
    expect_rc "-e on a refused package" 0
    slot_image $P 3 $T/want
    check_true "updater command extracted" cmp -s $T/want /dev/shm/update
    check_eq "updater command executable" "-rwx" "$(ls -l /dev/shm/update | cut -c1-4)"

    # A model rule: a QVR7717 does not go below 9.x.10.
    factory_env
    set_model "QVR7717 test device"
    cp $P $T/old.bin
    upfw-check pkgset $T/old.bin 2 version 0x49090009
    run update -u $T/old.bin
    printf 'version = 9.0.9\n7717 do not support update 9+.x.10+ to 9-.x.10- \n' | expect_out "QVR7717 rule"
    echo "firmware mismatch!" | expect_err "QVR7717 rule"
    expect_rc "QVR7717 rule" 242
    expect_log "QVR7717 rule" -14 "firmware mismatch!"
    set_model "$MODEL"

    # A 7.x device takes 9.x and marks its database for conversion.
    FS1_VER=0x49070020 factory_env
    rm -f /mnt/nand/updb.cfg /dev/shm/update
    run update -a $P
    printf 'version = 9.0.19\nAnalysis image %s \n==============name %s=\nCreate file: /dev/shm/update \n' $P $P |
        expect_out "7.x to 9.x"
    expect_no_err "7.x to 9.x"
    expect_rc "7.x to 9.x" 0
    check_true "7.x to 9.x: database marker" test -e /mnt/nand/updb.cfg
    check_true "7.x to 9.x: updater command extracted" cmp -s $T/want /dev/shm/update
}

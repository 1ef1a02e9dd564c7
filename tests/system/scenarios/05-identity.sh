# The identity chip on the real I2C stack (i2c-dev over an SMBus-only stub
# adapter): the identity string is recovered from the EEPROM into the
# environment, byte access through the library, the default identity when
# the bus is missing, and the PSE probe on a QVR3301 during the
# compatibility check.
NEEDS="update driver"
MODEL="QVR3301 test device"

ID=QVR330102H10EU000000S13155100099
DEFAULT_ID=QVR330102H10EU000000S13155100010

# Writes TEXT into the EEPROM at 0x51 from address START with busybox's own
# SMBus tool, independently of the library (which reads its numbers as
# hexadecimal).
eeprom_fill() { # START TEXT
    local a=$1 byte
    for byte in $(printf '%s' "$2" | od -An -tu1); do
        i2cset -y 0 0x51 $(printf '0x%02x 0x%02x' $((a & 255)) $byte)
        a=$((a + 1))
    done
}

eeprom_text() { # START LENGTH
    local a=$1 end=$(($1 + $2)) out=
    while [ $a -lt $end ]; do
        out="$out$(printf "\\$(printf '%03o' $(($(i2cget -y 0 0x51 $(printf '0x%02x' $a)))))")"
        a=$((a + 1))
    done
    printf '%s' "$out"
}

small_package() {
    make_image $T/s-img 4096 21
    printf '#!/bin/sh\necho hi\n' >$T/s-cmd
    run upfw-driver mkpkg $T/small.bin $T/s-img $T/s-img $T/s-img $T/s-cmd $T/s-img $T/s-img
    expect_rc "build a small package" 0
    rm -rf /share
}

scenario() {
    factory_env
    eeprom_fill 0 "$ID"

    run upfw-driver qvchip-read
    printf 'Recover form dm2016.\nqvchip_read = 0\nchipinfo: %s\n' $ID | expect_out "identity from the EEPROM"
    expect_no_err "identity from the EEPROM"
    check_eq "identity stored in the environment" $ID "$(env_get chipinfo)"
    run upfw-driver qvchip-read
    printf 'qvchip_read = 0\nchipinfo: %s\n' $ID | expect_out "identity from the environment"

    # Byte access through the library, checked with busybox's SMBus tool.
    run upfw-driver eeprom-write 0x40 "NVR-TEST"
    echo "dm2016_eeprom_write = 0" | expect_out "library writes the EEPROM"
    check_eq "EEPROM holds the library's bytes" NVR-TEST "$(eeprom_text 64 8)"
    run upfw-driver eeprom-read 0 32
    {
        echo "dm2016_eeprom_read = 0"
        printf '%s' $ID | od -An -tx1 -v -w16 | sed 's/^ //'
    } | expect_out "library reads the EEPROM"
    # Addresses wrap at 256.
    eeprom_fill 254 AB
    eeprom_fill 0 CD
    run upfw-driver eeprom-read 254 4
    printf 'dm2016_eeprom_read = 0\n41 42 43 44\n' | expect_out "EEPROM addresses wrap at 256"
    eeprom_fill 0 "$ID"

    # The PSE chip answers at 0x70: a QVR3301 with the ir804ar chip refuses
    # file systems below 9.x.14.
    small_package
    run update -a $T/small.bin
    printf 'version = 9.0.19\npse is ir804ar!!!\nAnalysis image %s \n==============name %s=\nCreate file: /dev/shm/update \n' \
        $T/small.bin $T/small.bin | expect_out "QVR3301 with ir804ar, 9.0.19"
    expect_rc "QVR3301 with ir804ar, 9.0.19" 0
    cp $T/small.bin $T/old.bin
    upfw-check pkgset $T/old.bin 2 version 0x4909000e
    run update -a $T/old.bin
    printf 'version = 9.0.14\npse is ir804ar!!!\nAnalysis image %s \n==============name %s=\nCreate file: /dev/shm/update \n' \
        $T/old.bin $T/old.bin | expect_out "QVR3301 with ir804ar, 9.0.14"
    expect_rc "QVR3301 with ir804ar, 9.0.14" 0
    upfw-check pkgset $T/old.bin 2 version 0x4909000d
    run update -a $T/old.bin
    printf 'version = 9.0.13\npse is ir804ar!!!\n3301_ir804ar do not support update 9+.x.14+ to 9.x.14- \n' |
        expect_out "QVR3301 with ir804ar, 9.0.13"
    echo "firmware mismatch!" | expect_err "QVR3301 with ir804ar, 9.0.13"
    expect_rc "QVR3301 with ir804ar, 9.0.13" 242

    # Without the PSE chip it is the ir804a variant, which may.
    rmmod i2c-dev i2c-stub
    insmod /lib/modules/i2c-stub.ko chip_addr=0x51
    insmod /lib/modules/i2c-dev.ko
    run update -a $T/old.bin
    printf 'version = 9.0.13\npse is ir804a!!!\nAnalysis image %s \n==============name %s=\nCreate file: /dev/shm/update \n' \
        $T/old.bin $T/old.bin | expect_out "QVR3301 with ir804a, 9.0.13"
    expect_rc "QVR3301 with ir804a, 9.0.13" 0

    # Without the bus: the probe counts as ir804ar, and the identity falls
    # back to the default without storing it.
    rmmod i2c-dev
    factory_env
    read_env && cp $T/env.bin $T/env-before
    run update -a $T/old.bin
    printf 'version = 9.0.13\nUnable to open i2c bus 2!!!\n3301_ir804ar do not support update 9+.x.14+ to 9.x.14- \n' |
        expect_out "QVR3301 without I2C bus, 9.0.13"
    expect_rc "QVR3301 without I2C bus, 9.0.13" 242
    run upfw-driver qvchip-read
    printf 'Unable to open i2c bus 2!!!\nThere is no Chipinfo in the env. Use default Chipinfo.\nqvchip_read = 0\nchipinfo: %s\n' \
        $DEFAULT_ID | expect_out "identity without I2C bus"
    read_env
    check_true "default identity not stored" cmp -s $T/env.bin $T/env-before
}

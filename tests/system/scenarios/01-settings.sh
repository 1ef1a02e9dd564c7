# A fresh device (erased environment partition; bank 1's kernel on flash, as
# on every device that runs): the show report with the default environment,
# then each boot loader setting option on its own, each saved to both
# environment copies at once, and the show report again.
NEEDS=update

mtd_list_text() {
    printf 'Mtd information: \n'
    cat /proc/mtd
}

DEFAULT_ENV='bootcmd=bootp; setenv bootargs root=/dev/nfs nfsroot=${serverip}:${rootpath} ip=${ipaddr}:${serverip}:${gatewayip}:${netmask}:${hostname}::off; bootm
bootdelay=5
baudrate=115200'

scenario() {
    put_kernel_head ker1
    run update --show
    {
        printf 'Vantorell update version: 1.0.1 \n\nMore details:\n\n'
        mtd_list_text
        echo "$DEFAULT_ENV"
    } | expect_out "show on a fresh device"
    echo "Warning: Bad CRC, using default environment" | expect_err "show on a fresh device"
    expect_rc "show on a fresh device" 0
    check_true "showing writes nothing" is_erased env 131072

    run update
    expect_no_out "no arguments"
    echo "Warning: Bad CRC, using default environment" | expect_err "no arguments"
    expect_rc "no arguments" 0

    # The first setting saves the default environment with it.
    run update --sn NVR2024-000123
    expect_no_out "--sn"
    echo "Warning: Bad CRC, using default environment" | expect_err "--sn"
    expect_rc "--sn" 0
    env_dump >$T/dump
    {
        printf 'copy 0: crc ok, flag 1\ncopy 1: crc ok, flag 0\ncurrent: 0\nother copy: same text\n'
        echo "$DEFAULT_ENV"
        echo "sn=NVR2024-000123"
    } | check_file "environment on flash after --sn" $T/dump

    # Each further option: nothing printed, the variable on flash at once.
    set_one() { # VARIABLE VALUE-ON-FLASH OPTION...
        local var=$1 want=$2
        shift 2
        run update "$@"
        expect_no_out "$*"
        expect_no_err "$*"
        expect_rc "$*" 0
        check_eq "$* stored on flash" "$want" "$(env_get "$var")"
    }
    set_one bootargs "$BOOTARGS_FS1" --cmdline "$BOOTARGS_FS1"
    set_one bootdelay 44 --delay 300
    set_one serverip 192.168.1.2 --serverip 192.168.1.2
    set_one ethaddr 00:11:22:33:44:55 -E 00:11:22:33:44:55
    set_one uboot 'name:uboot\tver:0x49010009\tsize:0\tdate:0x00000000 ' --uboot_ver 73.1.0.9
    set_one wifimac 02:00:00:aa:bb:cc -W 02:00:00:aa:bb:cc
    set_one wifiip 192.168.5.1 --wifi0_ip 192.168.5.1
    set_one wifinm 255.255.255.0 --wifi0_mask 255.255.255.0
    set_one wifigw 192.168.5.254 --wifi0_gw 192.168.5.254
    # Accepted, and they store nothing.
    set_one bootdelay 44 --auto_boot 1 --auto_dl 0 --pri_addr 0x80000000

    local settings
    settings=$(printf '%s\n' sn=NVR2024-000123 "bootargs=$BOOTARGS_FS1" bootdelay=44 \
        serverip=192.168.1.2 ethaddr=00:11:22:33:44:55
        printf 'uboot=name:uboot\tver:0x49010009\tsize:0\tdate:0x00000000 \n'
        printf '%s\n' wifimac=02:00:00:aa:bb:cc wifiip=192.168.5.1 wifinm=255.255.255.0 \
            wifigw=192.168.5.254)

    # Ten saves, each advancing both copies' flags by two.
    env_dump >$T/dump
    {
        printf 'copy 0: crc ok, flag 19\ncopy 1: crc ok, flag 18\ncurrent: 0\nother copy: same text\n'
        echo "$DEFAULT_ENV" | grep -v '^bootdelay='
        echo "$settings" | sed 's/\t/\\t/g'
    } | check_file "environment on flash after the settings" $T/dump

    run update --show
    {
        printf 'Vantorell update version: 1.0.1 \n\nMore details:\n\n'
        mtd_list_text
        echo "$DEFAULT_ENV" | grep -v '^bootdelay='
        echo "$settings"
    } | expect_out "show after the settings"
    expect_no_err "show after the settings"
    expect_rc "show after the settings" 0

    # An unknown option stops the processing: earlier settings stay, later
    # ones are not made, the help follows, status 255.
    run update -N NVR2024-000999 --foo -D 7
    update --help >$T/help
    expect_out "unknown option" <$T/help
    printf "update: unrecognized option '--foo'\nError: Unknow option\n" | expect_err "unknown option"
    expect_rc "unknown option" 255
    check_eq "serial number before the unknown option stored" NVR2024-000999 "$(env_get sn)"
    check_eq "delay after the unknown option not stored" 44 "$(env_get bootdelay)"
}

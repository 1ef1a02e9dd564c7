# Installs from a stream (`update -u -`, the package on standard input) on
# the real kernel. From a pipe without a key: taken, bank 2 written, records
# stored and the boot texts switched, with the file path's lines in the
# order the stream brings the images (the bank's first, then those held in
# memory until the end), the bank's records after the boot texts. With a key
# provisioned: taken with the detached signature (--signature), refused
# before anything is written without it. Streams that fail after bank 2 was
# written, partly or whole: a file-system image with a byte changed near
# its end (its CRC in the header left as is), the same byte changed with
# the CRC fixed up under a key (only the signature tells), a stream cut
# short, a stream that stalls past --read-timeout. Each leaves bank 2
# marked not bootable, the boot texts, the boot loader and the logo as they
# were, nothing extracted, and the file path's result code for the same
# fault. Last, the package through a TCP socket (busybox nc) as the
# update's standard input.
NEEDS="update driver"

KEYS=/etc/upfw/keys
NOT_BOOTABLE_KER2='name:ker2\tver:0x00000000\tsize:0\tdate:0x00000000 '
NOT_BOOTABLE_FS2='name:fs2\tver:0x00000000\tsize:0\tdate:0x00000000 '

# What `update -u -` prints on standard output about a package on a device
# booting bank 1, up to the bank's kernel and file system as they arrive:
# the file path's lines, the package named "-".
stream_head() { # PACKAGE
    update_head -
    verify_text "$1"
    printf 'Get mtd device information!\n  current is fs1 \n  current is ker1 \n'
    target_text "$1" 1 ker2
    nand_done_text "$1" 1
    target_text "$1" 2 fs2
}

# All of it when the package is taken: the boot loader and the logo, held
# in memory until everything was proven, come after the bank's images
# (the file path writes the boot loader first).
stream_out() { # PACKAGE
    stream_head "$1"
    nand_done_text "$1" 2
    target_text "$1" 0 uboot
    target_text "$1" 4 logo
    nand_done_text "$1" 4
}

# The environment after a package from a stream went in full into bank 2
# of a factory device: the file path's variables, the bank's records last
# (they are stored in the save that switches the boot texts, after them).
stream_env_text() { # PACKAGE
    bank2_env_text "$1" | grep -v -e '^ker2=' -e '^fs2='
    record_text "$1" 1 ker2
    record_text "$1" 2 fs2
}

# Standard error of a stream that ends inside the file system: the bad
# blocks stepped over, the read's failure, the file path's refusal.
stopped_err() { # REASON
    printf '%s\n' "Bad block at 10000, 1 block(s) from 10000 will be skipped" \
        "Bad block at 10000, 1 block(s) from 10000 will be skipped" \
        "File I/O error on input file: $1" "Data was only partially written due to error" \
        "read output imager: $1" "Verify update firmware faild!" "verify update firmware faild!"
}

# A factory device whose bank 2 holds no image (erased), the command the
# package carries not extracted, no result logged, nothing erased yet.
fresh_device() {
    factory_env
    $FLASH_ERASE -q "$(mtd_dev ker2)" 0 0 >/dev/null 2>&1
    $FLASH_ERASE -q "$(mtd_dev fs2)" 0 0 >/dev/null 2>&1
    rm -f /mnt/nand/upfw.log /dev/shm/update
    : >$T/erase.log
    flash_state uboot logo | grep -v '^env ' >$T/state-before
    env_dump | grep -v -e '^copy ' -e '^ker2=' -e '^fs2=' >$T/env-before
}

# A package taken from a stream: status, result log, images in bank 2,
# records stored and the boot texts switched.
expect_taken() { # DESCRIPTION PACKAGE
    success_err | expect_err "$1"
    expect_rc "$1" 0
    expect_log "$1" 0 "update success!"
    check_true "$1: ker2 holds the kernel" holds_image "$2" 1 ker2
    check_true "$1: fs2 holds the file system" holds_image "$2" 2 fs2
    check_true "$1: boot loader holds the package's" holds_image "$2" 0 uboot
    check_true "$1: logo holds the package's picture" holds_image "$2" 4 logo
    env_dump | sed 's/flag [0-9]*/flag F/' >$T/dump
    stream_env_text "$2" | check_file "$1: records stored, boot texts name bank 2" $T/dump
}

# A stream that failed after bank 2's mark: bank 2 not bootable, every other
# variable (the boot texts among them) as it was, boot loader and logo
# untouched, nothing extracted, the result log as given.
expect_failed_late() { # DESCRIPTION CODE MESSAGE
    expect_log "$1" "$2" "$3"
    check_eq "$1: ker2 marked not bootable" "$NOT_BOOTABLE_KER2" "$(env_get ker2)"
    check_eq "$1: fs2 marked not bootable" "$NOT_BOOTABLE_FS2" "$(env_get fs2)"
    env_dump | grep -v -e '^copy ' -e '^ker2=' -e '^fs2=' >$T/env-after
    check_file "$1: every other variable as it was, the boot texts among them" $T/env-after <$T/env-before
    flash_state uboot logo | grep -v '^env ' | check_file "$1: boot loader and logo untouched" $T/state-before
    check_true "$1: nothing extracted" test ! -e /dev/shm/update
    printf 'flash_erase %s 0 0\n' /dev/mtd4 /dev/mtd6 | check_file "$1: bank 2 erased, nothing else" $T/erase.log
}

# Changes one byte of a file in place.
change_byte() { # FILE OFFSET
    local byte
    byte=$(dd if="$1" bs=1 skip=$2 count=1 2>/dev/null | od -An -tu1 | tr -d ' ')
    printf "$(printf '\\%03o' $((byte ^ 0x5a)))" | dd of="$1" bs=1 seek=$2 conv=notrunc 2>/dev/null
}

scenario() {
    command -v minisign >/dev/null || { fail "no minisign in the device (install it on the host)"; return; }
    command -v upfw-bench >/dev/null || { fail "no upfw-bench in the device (needs zlib1g-dev)"; return; }
    factory_env
    build_package
    local P=$T/pkg.bin D=$T/late.bin
    load_slot $P 2
    local fs_offset=$S_offset fs_size=$S_size

    # (a) From a pipe, no key.
    check_true "no key directory" test ! -e $KEYS
    fresh_device
    run sh -c "cat $P | update -u -"
    stream_out $P | expect_out "pipe"
    expect_taken "pipe" $P
    printf 'flash_erase %s 0 0\n' /dev/mtd4 /dev/mtd6 /dev/mtd2 | check_file "pipe: partitions erased" $T/erase.log

    # (b) A byte near the end of the file-system image changed, the header
    # left as is: bank 2 is written, the CRC fails at the image's end.
    local at=$((fs_offset + fs_size - 1000))
    cp $P $D
    change_byte $D $at
    check_eq "late damage: one byte differs" $((at + 1)) "$(cmp -l $P $D | awk '{ print $1 }')"
    check_eq "late damage: the other images' CRCs match" 5 "$(upfw-check pkginfo $D | grep -c 'data=ok')"
    run update -u $D
    expect_log "late damage, file path" -2 "verify update firmware faild!"
    fresh_device
    run sh -c "cat $D | update -u -"
    {
        stream_head $D
        slot_image $D 2 $T/fs-img
        printf 'image_length = 0x%08x\nimage_crc = 0x%s\n' $fs_size "$(upfw-bench crc $T/fs-img)"
        rm -f $T/fs-img
    } | expect_out "late damage"
    printf '%s\n' "Bad block at 10000, 1 block(s) from 10000 will be skipped" \
        "Bad block at 10000, 1 block(s) from 10000 will be skipped" "check_img_crc fs failed" \
        "Verify update firmware faild!" "verify update firmware faild!" | expect_err "late damage"
    expect_rc "late damage" 0
    expect_failed_late "late damage" -2 "verify update firmware faild!"
    rm -f $D

    # (c) Cut short inside the file-system image.
    fresh_device
    run sh -c "head -c $((fs_offset + 65536 + 1000)) $P | update -u -"
    stream_head $P | expect_out "cut short"
    stopped_err "No data available" | expect_err "cut short"
    expect_rc "cut short" 0
    expect_failed_late "cut short" -2 "verify update firmware faild!"

    # (d) Stalled inside the file-system image, the stream still open: the
    # update gives up after --read-timeout seconds without data. The writer
    # stalls far longer, so an update that ended only with the stream would
    # find it closed.
    fresh_device
    rm -f $T/stall
    mkfifo $T/stall
    sh -c "head -c $((fs_offset + 65536 + 1000)) $P; exec sleep 60" >$T/stall &
    local writer=$!
    run update -u - --read-timeout 2 <$T/stall
    check_true "stall: the update ended with the stream still open" kill -0 $writer
    kill $writer
    wait $writer
    rm -f $T/stall
    stream_head $P | expect_out "stall"
    stopped_err "Connection timed out" | expect_err "stall"
    expect_rc "stall" 0
    expect_failed_late "stall" -2 "verify update firmware faild!"

    # (e) With a key: the signature from --signature, required.
    run minisign -G -W -p $T/k.pub -s $T/k.sec
    expect_rc "minisign makes a key pair" 0
    run minisign -S -s $T/k.sec -m $P
    expect_rc "minisign signs the package" 0
    mkdir -p $KEYS && cp $T/k.pub $KEYS/k.pub
    fresh_device
    flash_state uboot logo ker2 fs2 >$T/all-before
    run sh -c "cat $P | update -u -"
    expect_no_out "key, no --signature"
    printf '%s\n' "-: a package from standard input needs its signature named by --signature FILE" \
        "package signature invalid!" |
        expect_err "key, no --signature"
    expect_rc "key, no --signature" 241
    expect_log "key, no --signature" -15 "package signature invalid!"
    check_file "key, no --signature: nothing erased" $T/erase.log </dev/null
    flash_state uboot logo ker2 fs2 | check_file "key, no --signature: flash and environment unchanged" $T/all-before
    run sh -c "cat $P | update -u - --signature $P.minisig"
    stream_out $P | expect_out "key, --signature"
    expect_taken "key, --signature" $P

    # The same byte changed and the image's CRC in the header fixed up:
    # only the signature, checked at the stream's end, tells.
    cp $P $D
    change_byte $D $at
    slot_image $D 2 $T/fs-img
    upfw-check pkgset $D 2 crc 0x$(upfw-bench crc $T/fs-img)
    rm -f $T/fs-img
    check_eq "altered, CRC fixed up: every image's CRC matches" 6 "$(upfw-check pkginfo $D | grep -c 'data=ok')"
    fresh_device
    run sh -c "cat $D | update -u - --signature $P.minisig"
    { stream_head $D; nand_done_text $D 2; } | expect_out "key, altered"
    printf '%s\n' "Bad block at 10000, 1 block(s) from 10000 will be skipped" \
        "Bad block at 10000, 1 block(s) from 10000 will be skipped" \
        "-: signature does not match key $KEYS/k.pub (package altered or signed with another key)" \
        "package signature invalid!" | expect_err "key, altered"
    # Found after "Begin update", yet refused with the status the file path
    # gives the same package before its writes.
    expect_rc "key, altered" 241
    expect_failed_late "key, altered" -15 "package signature invalid!"
    rm -rf $KEYS $D

    # (f) Through a socket: the update's standard input is the connection
    # busybox nc accepted (nc -l -e), the package sent by nc from a file.
    if ! nc --help 2>&1 | grep -q -- '-e PROG'; then
        echo "note: this busybox has no nc with -e: the socket case is skipped"
        return
    fi
    ip link set lo up
    printf '#!/bin/sh\nupdate -u - >%s/out 2>%s/err\necho $? >%s/rc\n' $T $T $T >$T/receive
    chmod 755 $T/receive
    fresh_device
    rm -f $T/rc
    nc -l -p 7070 -e $T/receive &
    local server=$! tries=0
    until nc 127.0.0.1 7070 <$P >/dev/null 2>&1; do
        tries=$((tries + 1))
        [ $tries -lt 50 ] || break
        usleep 100000
    done
    wait $server
    echo "\$ nc 127.0.0.1 7070 <$P (update -u - behind nc -l -e)"
    sed 's/^/    | /' $T/out
    sed 's/^/    ! /' $T/err
    stream_out $P | expect_out "socket"
    expect_taken "socket" $P
}

# Packages in the guest: building one with the library's builder, reading
# its header back, and the exact texts the program prints about it.

# Builds $T/pkg.bin (or $1) from reproducible images. Sizes are chosen so
# that the builder pads every image and the kernel and file system cross
# the second (bad) block of their partitions. FS_SIZE may be overridden.
build_package() { # [OUT]
    local out=${1:-$T/pkg.bin}
    make_image $T/in-bld 150000 11
    make_image $T/in-ker 1600000 12
    make_image $T/in-fs ${FS_SIZE:-3200000} 13
    printf '#!/bin/sh\necho "updater command from the package"\n' >$T/in-cmd
    make_image $T/in-jpg 100000 14
    make_image $T/in-bld2 150000 15
    run upfw-driver mkpkg "$out" $T/in-bld $T/in-ker $T/in-fs $T/in-cmd $T/in-jpg $T/in-bld2
    printf 'Copy data to image!!!\nUPFW_creat_img = 0\n' | expect_out "build the package"
    expect_rc "build the package" 0
    # The build tree's copies are not needed again; memory is.
    rm -rf /share $T/in-*
}

# Loads the header fields of one slot into S_name, S_offset, S_size,
# S_version, S_load_addr, S_flag, S_date, S_crc (decoded by upfw-check).
load_slot() { # PACKAGE SLOT
    local line kv
    line=$(upfw-check pkginfo "$1" | grep "^slot $2 ")
    S_name=
    S_data=
    set -- $line
    shift 2
    for kv in "$@"; do
        eval "S_${kv%%=*}='${kv#*=}'"
    done
}

# The image bytes of one slot.
slot_image() { # PACKAGE SLOT OUT
    load_slot "$1" "$2"
    dd if="$1" of="$3" bs=$PAGE skip=$((S_offset / PAGE)) count=$((S_size / PAGE)) 2>/dev/null
}

version_text() { printf '%d.%d.%d.%d' $(($1 >> 24 & 255)) $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255)); }
date_text() { printf '%d/%d/%d' $(($1 >> 16)) $(($1 >> 8 & 255)) $(($1 & 255)); }

# What the listing option prints for a package.
listing_text() { # PACKAGE
    local s
    printf 'Image info: \n'
    for s in 0 1 2 3 4 5 6; do
        load_slot "$1" $s
        [ -n "$S_name" ] || continue
        printf '%s: \n' "$S_name"
        if [ "$S_offset" != 0 ] && [ "$S_size" != 0 ]; then
            printf 'offset  = 0x%08X\nsize    = %d K\naddr    = 0x%08X\nflag    = 0x%08X\n' \
                "$S_offset" $((S_size >> 10)) "$S_load_addr" "$S_flag"
            printf 'date    = %s\ncrc32   = 0x%08X\n' "$(date_text "$S_date")" "$S_crc"
        fi
        printf 'version = %s\n' "$(version_text "$S_version")"
    done
}

# What verification prints for the present slots FIRST..LAST.
verify_text() { # PACKAGE [FIRST LAST]
    local s
    for s in $(seq ${2:-0} ${3:-6}); do
        load_slot "$1" $s
        [ -n "$S_name" ] && [ "$S_offset" != 0 ] && [ "$S_size" != 0 ] || continue
        printf '%s: \noffset  = 0x%08X\nsize    = 0x%08X (%d K)\naddr    = 0x%08X\n' \
            "$S_name" "$S_offset" "$S_size" $((S_size >> 10)) "$S_load_addr"
        printf 'flag    = 0x%08X\ndate    = %s\ncrc32   = 0x%08X\nversion = %s\n' \
            "$S_flag" "$(date_text "$S_date")" "$S_crc" "$(version_text "$S_version")"
    done
}

# What `update -u PACKAGE` prints before it checks the images.
update_head() { # PACKAGE
    printf 'version = 9.0.19\nBegin update %s \nGet old ptb information!\nVerify image %s \n' "$1" "$1"
}

# What the update prints on standard error when it takes the package into
# bank 2: the bad block of ker2 and of fs2 stepped over.
success_err() {
    printf '%s\n' "Bad block at 10000, 1 block(s) from 10000 will be skipped" \
        "Bad block at 10000, 1 block(s) from 10000 will be skipped" "update success!"
}

# What the update prints from the device look-up on when bank 1 runs and
# the package's kernel, file system and logo all go to bank 2 (with
# "uboot", the boot loader's target first).
bank2_written_text() { # PACKAGE [uboot]
    local slot
    printf 'Get mtd device information!\n  current is fs1 \n  current is ker1 \n'
    if [ "${2:-}" = uboot ]; then target_text "$1" 0 uboot; fi
    for slot in 1:ker2 2:fs2 4:logo; do
        target_text "$1" "${slot%%:*}" "${slot#*:}"
        nand_done_text "$1" "${slot%%:*}"
    done
}

# The environment (as env_text/env_dump print it, flag masked) after
# PACKAGE went in full into bank 2 of a factory device.
bank2_env_text() { # PACKAGE
    printf 'copy 0: crc ok, flag F\ncopy 1: crc ok, flag F\ncurrent: 0\nother copy: same text\n'
    printf '%s\n' bootdelay=1 baudrate=115200 \
        'ker1=name:ker1\tver:0x49010004\tsize:1572864\tdate:0x07e30101 ' \
        'fs1=name:fs1\tver:0x49090012\tsize:6291456\tdate:0x07e30101 '
    record_text "$1" 0 uboot
    record_text "$1" 1 ker2
    record_text "$1" 2 fs2
    record_text "$1" 4 logo
    echo "bootargs=mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs"
    echo "bootcmd=nand read 0x82000000 ker2 0x400000; bootm 0x82000000"
}

# The update's report of one image it is about to write.
target_text() { # PACKAGE SLOT PARTITION
    load_slot "$1" "$2"
    printf 'Update %s partition:\ndev \t    = %s\noffset   = 0x%08X\n' "$3" "$(mtd_dev "$3")" "$S_offset"
    printf 'size\t    = 0x%08X (%d K)\naddr\t    = 0x%08X\nflag\t    = 0x%08X\n' \
        "$S_size" $((S_size >> 10)) "$S_load_addr" "$S_flag"
    printf 'date\t    = %s\nversion = %s\n' "$(date_text "$S_date")" "$(version_text "$S_version")"
}

# The NAND writer's closing lines for one slot's image.
nand_done_text() { # PACKAGE SLOT
    load_slot "$1" "$2"
    printf 'image_length = 0x%08x\nimage_crc = 0x%08x\n' "$S_size" "$S_crc"
}

# A package's record in the environment after its slot went to PARTITION.
record_text() { # PACKAGE SLOT PARTITION
    load_slot "$1" "$2"
    printf '%s=name:%s\\tver:0x%08x\\tsize:%u\\tdate:0x%08x \n' "$3" "$3" "$S_version" "$S_size" "$S_date"
}

# True when PARTITION holds the image of SLOT (bad blocks skipped). The
# bad blocks met are left in $T/bad-met.
holds_image() { # PACKAGE SLOT PARTITION
    slot_image "$1" "$2" $T/want
    [ "${S_size:-0}" -gt 0 ] && [ "$(wc -c <$T/want)" = "$S_size" ] || return 1
    if [ "$(cat $(mtd_sys "$3")/type)" = nand ]; then
        read_part "$3" "$S_size" $T/got >$T/bad-met || return 1
    else
        dd if="$(mtd_dev "$3")" of=$T/got bs="$S_size" count=1 2>/dev/null
        : >$T/bad-met
    fi
    cmp -s $T/want $T/got
}

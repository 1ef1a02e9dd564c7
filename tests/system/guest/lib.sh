# Shared functions of the guest: the virtual device's flash and I2C set-up,
# checks with exact comparisons, and read-back helpers. Sourced by the
# scenario runner, the shutdown hook and the demo (busybox sh).

T=/tmp/upfw
mkdir -p $T

# Flash layout of the device: the boot loader on a NOR-like RAM chip, every
# other partition on one 128 MiB SLC NAND chip (2 KiB pages, 64 KiB blocks).
NAND_ID="NAND 128MiB 3,3V 8-bit"
NAND_PARTS="128k(env),384k(logo),4m(ker1),4m(ker2),40m(fs1),40m(fs2),8m(cfg),8m(oem),-(rsd)"
MTDPARTS="mtdram test device:-(uboot);$NAND_ID:$NAND_PARTS"
BLOCK=65536
# Debian's erase command itself (/usr/sbin/flash_erase is the recording
# wrapper the program calls).
FLASH_ERASE=/usr/lib/mtd-utils/flash_erase
PAGE=2048

# Factory-bad erase blocks of the NAND chip: the second block of each kernel
# and file-system partition (ker1 starts at block 8, ker2 at 72, fs1 at 136,
# fs2 at 776), so every bank write has to step over one.
BADBLOCKS=${BADBLOCKS-9,73,137,777}
# The first line the model-query command prints.
MODEL=${MODEL-QVR5516 test device}

# Standard boot settings of a device that boots bank 1.
BOOTARGS_FS1="mem=256M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw rootfstype=ubifs"
BOOTCMD_KER1="nand read 0x82000000 ker1 0x400000; bootm 0x82000000"

setup_devices() {
    local m args
    for m in $(cat /lib/modules/load-order); do
        args=
        case $m in
            cmdlinepart) args="mtdparts=\"$MTDPARTS\"" ;;
            mtdram) args="total_size=512 erase_size=64" ;;
            nandsim)
                args="first_id_byte=0x98 second_id_byte=0xf1 third_id_byte=0x00 fourth_id_byte=0x05"
                [ -n "$BADBLOCKS" ] && args="$args badblocks=$BADBLOCKS"
                # Faults a scenario injects (NANDSIM_FAULTS), e.g. weakpages=P:N.
                [ -n "$NANDSIM_FAULTS" ] && args="$args $NANDSIM_FAULTS"
                # More parameters from the kernel command line
                # (upfw.nandsim=NAME=VALUE,NAME=VALUE), e.g. do_delays=1.
                args="$args $(sed -n 's/.*upfw\.nandsim=\([^ ]*\).*/\1/p' /proc/cmdline | tr ',' ' ')"
                ;;
            i2c-stub) args="chip_addr=0x51,0x70" ;;
        esac
        # shellcheck disable=SC2086
        if ! insmod /lib/modules/$m.ko $args; then
            echo "setup: insmod $m failed"
            return 1
        fi
    done
    set_model "$MODEL"
    echo "device ready at $(cut -d" " -f1 /proc/uptime) s"
}

set_model() { printf '%s\n' "$1" >/etc/qvchip-model; }

# /dev/mtdN of a partition name.
mtd_dev() { echo "/dev/$(grep "\"$1\"" /proc/mtd | cut -d: -f1)"; }
mtd_sys() { echo "/sys/class/mtd/$(grep "\"$1\"" /proc/mtd | cut -d: -f1)"; }

# ---------------------------------------------------------------------------
# Checks. Each prints "ok - ..." or "not ok - ..." (with the difference);
# the scenario fails when any check failed.

pass() { echo "ok - $*"; }
fail() {
    echo "not ok - $*"
    echo x >>$T/failures
}
failures() { [ -e $T/failures ] && wc -l <$T/failures || echo 0; }

check_eq() { # DESCRIPTION EXPECTED ACTUAL
    if [ "$2" = "$3" ]; then
        pass "$1"
    else
        fail "$1"
        echo "    expected: [$2]"
        echo "    actual:   [$3]"
    fi
}

check_true() { # DESCRIPTION COMMAND...
    local d=$1
    shift
    if "$@"; then pass "$d"; else fail "$d (command failed: $*)"; fi
}

# Compares a file with the text on standard input, byte for byte.
check_file() { # DESCRIPTION FILE
    cat >$T/expected
    if cmp -s $T/expected "$2"; then
        pass "$1"
    else
        fail "$1"
        diff -u $T/expected "$2" | sed 's/^/    /' | head -n 60
        cmp $T/expected "$2" 2>&1 | sed 's/^/    /'
    fi
}

# Runs a command with its standard output and error captured separately in
# $T/out and $T/err and its status in $T/rc. Leaves the captured output on
# the console for the log.
RUN_COUNT=0
run() {
    RUN_COUNT=$((RUN_COUNT + 1))
    echo "\$ $*"
    "$@" >$T/out 2>$T/err
    echo $? >$T/rc
    sed 's/^/    | /' $T/out
    sed 's/^/    ! /' $T/err
    echo "    status $(cat $T/rc)"
}

expect_out() { check_file "$1: standard output" $T/out; }
expect_err() { check_file "$1: standard error" $T/err; }
expect_rc() { check_eq "$1: exit status" "$2" "$(cat $T/rc)"; }
expect_no_out() { printf '' | expect_out "$1"; }
expect_no_err() { printf '' | expect_err "$1"; }

# The result log as the program left it.
expect_log() { # DESCRIPTION CODE MESSAGE(without line end)
    if [ -e /mnt/nand/upfw.log ]; then
        printf '%s\n%s\n' "$2" "$3" | check_file "$1: result log" /mnt/nand/upfw.log
    else
        fail "$1: result log /mnt/nand/upfw.log missing"
    fi
}

# ---------------------------------------------------------------------------
# Flash read-back.

# Copies the whole environment partition (both copies) to $T/env.bin.
read_env() { dd if=/dev/mtd1 of=$T/env.bin bs=$PAGE 2>/dev/null; }

# The decoded environment on flash: copy states and current variables.
env_dump() { read_env && upfw-check envdump $T/env.bin; }
env_get() { read_env && upfw-check envget $T/env.bin "$1"; }

# A partition's good blocks, bad ones skipped, cut to LENGTH bytes.
read_part() { # NAME LENGTH OUT
    local dev
    dev=$(mtd_dev "$1")
    upfw-check readmtd "$dev" "$2" "$3"
}

# Erased NAND reads as 0xFF: true when the first LENGTH bytes of a partition
# are erased.
is_erased() { # NAME LENGTH
    local dev
    dev=$(mtd_dev "$1")
    dd if="$dev" bs=$PAGE count=$(($2 / PAGE)) 2>/dev/null | tr -d '\377' | cmp -s - /dev/null
}

# Digests of whole partitions (a NAND partition's good blocks, its last
# block's worth left out for the one bad block it may have) and of the
# environment: what "nothing written" compares.
flash_state() { # PARTITION...
    local p
    for p; do
        if [ "$(cat $(mtd_sys $p)/type)" = nand ]; then
            read_part $p $(($(cat $(mtd_sys $p)/size) - BLOCK)) $T/part >/dev/null
        else
            dd if="$(mtd_dev $p)" of=$T/part 2>/dev/null
        fi
        echo "$p $(md5sum <$T/part | cut -d' ' -f1)"
    done
    rm -f $T/part
    read_env && echo "env $(md5sum <$T/env.bin | cut -d' ' -f1)"
}

# Writes an environment image (from upfw-env or upfw-check mkenv) onto the partition.
write_env() { # IMAGE
    $FLASH_ERASE -q /dev/mtd1 0 0 && dd if="$1" of=/dev/mtd1 bs=$PAGE 2>/dev/null
}

# A device as it leaves the factory: bank 1 booting, records for the boot
# loader (73.1.0.9 unless UBOOT_VER says otherwise), logo, kernel and file
# system (73.9.0.18 unless FS1_VER says otherwise) of bank 1, as listed in
# /system/factory-env.txt. The image is the one the host built from that
# text with upfw-env, as a factory does. Further items (NAME=VALUE, or
# record:NAME:VERSION:SIZE:DATE for a partition record as stored) and other
# versions make a variant, built here by the same program from the same
# lines: the items after them, the versions in place. Either way the image
# written stays in $T/factory-env.bin, for a scenario to write again.
factory_env() {
    if [ $# -eq 0 ] && [ -z "${UBOOT_VER:-}${FS1_VER:-}" ]; then
        cp /system/factory-env.bin $T/factory-env.bin && write_env $T/factory-env.bin
        return
    fi
    local item
    {
        sed -e "s/^\(uboot=name:uboot.ver:\)0x[0-9a-f]*/\1${UBOOT_VER:-0x49010009}/" \
            -e "s/^\(fs1=name:fs1.ver:\)0x[0-9a-f]*/\1${FS1_VER:-0x49090012}/" /system/factory-env.txt
        for item; do env_line "$item"; done
    } >$T/factory-env.txt &&
        upfw-env build --size 131072 --erase-size $BLOCK -o $T/factory-env.bin $T/factory-env.txt &&
        write_env $T/factory-env.bin
}

# One line of an environment listing: NAME=VALUE as given, a record as the
# partition table stores it (trailing blank included).
env_line() { # NAME=VALUE | record:NAME:VERSION:SIZE:DATE
    case $1 in
        record:*)
            local IFS=:
            # shellcheck disable=SC2086
            set -- $1
            printf '%s=name:%s\tver:0x%08x\tsize:%u\tdate:0x%08x \n' "$2" "$2" "$3" "$4" "$5"
            ;;
        *) printf '%s\n' "$1" ;;
    esac
}

# Reproducible pseudo-random image of SIZE bytes (same seed, same bytes).
make_image() { upfw-check noise "$3" "$2" "$1"; } # OUT SIZE SEED

# The first pages of a kernel image in partition NAME, as a device's bank
# holds them: a bank whose kernel partition reads erased is no bank to boot
# (the virtual device's flash starts erased).
put_kernel_head() { # NAME
    make_image $T/$1-head 4096 24 &&
        dd if=$T/$1-head of="$(mtd_dev "$1")" bs=$PAGE 2>/dev/null
}

. /system/package.sh

# Trial boot on the real kernel's MTD across restarts of the virtual
# device that keep its flash (guest/restart.sh: the environment and the
# kernel partitions' first blocks handed to the host and laid back), with
# the stand-in boot loader (upfw-boot-loader: the rule of
# docs/trial-boot-uboot.txt) run at each start, and upfw_trial_starts=2 in
# the factory environment. The command line names no bank, so the running
# bank is unknown and --mark-good is taken.
#  - start 0: an update puts bank 2 on trial with bank 1's texts as the
#    fallback; a second update and --test are refused with nothing written;
#  - starts 1 and 2 are counted and boot bank 2; start 3 falls back: bank 1
#    named, no trial; an update killed at points spread over its run
#    (the activation save last) leaves the old state or the new with its whole
#    trial; updated again;
#  - start 4 is counted; --mark-good killed at 16 points of its run's time
#    leaves the trial whole or gone, never a part; then it runs whole;
#  - start 5 boots bank 2 with no trial.
NEEDS="update driver"
FS_SIZE=300000

BOOTARGS_FS2="mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs"
BOOTCMD_KER2="nand read 0x82000000 ker2 0x400000; bootm 0x82000000"

# What the boot loader's step did at this start.
expect_step() { # DESCRIPTION STEP
    echo "boot loader: $2" | check_file "$1: boot loader" $T/boot-loader
    check_eq "$1: boot loader status" 0 "$(cat $T/boot-loader-rc)"
}

expect_bank() { # DESCRIPTION BANK
    local args=$BOOTARGS_FS1 cmd=$BOOTCMD_KER1
    [ "$2" = 2 ] && args=$BOOTARGS_FS2 && cmd=$BOOTCMD_KER2
    check_eq "$1: bootargs" "$args" "$(env_get bootargs)"
    check_eq "$1: bootcmd" "$cmd" "$(env_get bootcmd)"
}

expect_trial() { # DESCRIPTION BANK LEFT (empty BANK: no trial)
    check_eq "$1: upfw_trial" "$2" "$(env_get upfw_trial)"
    check_eq "$1: upfw_trial_left" "$3" "$(env_get upfw_trial_left)"
    if [ -n "$2" ]; then
        check_eq "$1: fallback bootargs" "$BOOTARGS_FS1" "$(env_get upfw_fallback_bootargs)"
        check_eq "$1: fallback bootcmd" "$BOOTCMD_KER1" "$(env_get upfw_fallback_bootcmd)"
    else
        check_eq "$1: no fallback bootargs" "" "$(env_get upfw_fallback_bootargs)"
        check_eq "$1: no fallback bootcmd" "" "$(env_get upfw_fallback_bootcmd)"
    fi
}

scenario() {
    command -v upfw-boot-loader >/dev/null || { fail "no upfw-boot-loader in the device"; return; }
    factory_env upfw_trial_starts=2
    put_kernel_head ker1
    build_package
    local P=$T/pkg.bin

    run update -u $P
    expect_rc "update" 0
    expect_log "update" 0 "update success!"
    expect_bank "update" 2
    expect_trial "update" 2 2

    run update --json-status
    check_eq "--json-status: the trial" 1 "$(grep -c '"starts_left": 2,' $T/out)"

    # During the trial: nothing written by a second update or --test.
    read_env && cp $T/env.bin $T/env-trial
    : >$T/erase.log
    rm -f /mnt/nand/upfw.log
    run update -u $P
    expect_rc "update during the trial" 0
    expect_log "update during the trial" -4 "update ptb partition faild!"
    check_eq "update during the trial: nothing erased" "" "$(cat $T/erase.log)"
    read_env
    check_true "update during the trial: environment unchanged" cmp -s $T/env.bin $T/env-trial
    run update --test $P
    expect_rc "--test during the trial" 1
    printf '%s\n' "update: $P: bank 2 is on trial (2 starts left, falls back to bank 1); run update --mark-good on it first, or let it fall back" |
        expect_err "--test during the trial"
    restart_device 1
}

on_start() { # N
    case $1 in
        1 | 2)
            expect_step "start $1" "counted a start"
            expect_bank "start $1" 2
            expect_trial "start $1" 2 $((2 - $1))
            restart_device $(($1 + 1))
            ;;
        3)
            expect_step "start 3" "fell back"
            expect_bank "start 3" 1
            expect_trial "start 3" "" ""
            check_eq "start 3: upfw_trial_starts kept" 2 "$(env_get upfw_trial_starts)"
            build_package
            read_env && cp $T/env.bin $T/env-before-update
            local t0 t1 span i state old=0 new=0
            # Timed without the console, which is slow.
            t0=$(cut -d' ' -f1 /proc/uptime | tr -d .)
            update -u $T/pkg.bin >/dev/null 2>&1
            t1=$(cut -d' ' -f1 /proc/uptime | tr -d .)
            expect_log "update again" 0 "update success!"
            expect_trial "update again" 2 2
            # Killed at points spread over its run, most of them around a
            # quarter of it, where on this device its last writes and the
            # activation save come (the time before is the erase command's
            # and the console's): the old texts with no trial, or the new
            # ones with the whole trial.
            span=$(((t1 - t0) * 10000))
            for i in 4 8 10 11 12 13 14 15 16 18 20 32; do
                write_env $T/env-before-update
                update -u $T/pkg.bin >/dev/null 2>&1 &
                usleep $((span * i / 64))
                kill -9 $! 2>/dev/null
                wait $! 2>/dev/null
                state="$(env_get bootcmd)/$(env_get upfw_trial)/$(env_get upfw_trial_left)/$(env_get upfw_fallback_bootcmd)"
                case $state in
                    "$BOOTCMD_KER1///") old=$((old + 1)) && echo "update killed after $i/64 of its run: old state" ;;
                    "$BOOTCMD_KER2/2/2/$BOOTCMD_KER1") new=$((new + 1)) && echo "update killed after $i/64 of its run: new state" ;;
                    *) fail "update killed after $i/64 of its run: neither the old state nor the new: $state" ;;
                esac
            done
            echo "update killed 12 times over its run of ${span} us: old state after $old, new after $new"
            # The whole update again, for the starts that follow.
            write_env $T/env-before-update
            run update -u $T/pkg.bin
            expect_log "update after the kills" 0 "update success!"
            expect_trial "update after the kills" 2 2
            restart_device 4
            ;;
        4)
            expect_step "start 4" "counted a start"
            # Killed while it saves (between two flash operations), at
            # sixteen points over the first half of a whole run's time (its
            # save comes early): the trial is whole or gone, never a part
            # of it, and the environment loads.
            read_env && cp $T/env.bin $T/env-start-4
            local t0 t1 span i state whole=0 gone=0
            t0=$(cut -d' ' -f1 /proc/uptime | tr -d .)
            update --mark-good >/dev/null 2>&1
            t1=$(cut -d' ' -f1 /proc/uptime | tr -d .)
            span=$(((t1 - t0) * 10000)) # centiseconds to microseconds
            for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16; do
                write_env $T/env-start-4
                update --mark-good >/dev/null 2>&1 &
                usleep $((span * i / 64))
                kill -9 $! 2>/dev/null
                wait $! 2>/dev/null
                state="$(env_get upfw_trial)/$(env_get upfw_trial_left)/$(env_get upfw_fallback_bootcmd)"
                case $state in
                    "2/1/$BOOTCMD_KER1") whole=$((whole + 1)) ;;
                    "//") gone=$((gone + 1)) ;;
                    *) fail "--mark-good killed after $i/32 of its run leaves a partial trial: $state" ;;
                esac
                check_true "--mark-good killed after $i/32 of its run: the environment loads" \
                    sh -c "upfw-check envget $T/env.bin bootcmd >/dev/null"
            done
            echo "--mark-good killed 16 times over half of ${span} us: trial whole after $whole, gone after $gone"
            write_env $T/env-start-4
            run update --mark-good
            expect_no_out "--mark-good"
            expect_rc "--mark-good" 0
            echo "update: bank 2 is on trial (1 start left, falls back to bank 1): marked good, the trial ended" |
                expect_err "--mark-good"
            expect_trial "--mark-good" "" ""
            run update --mark-good
            expect_rc "--mark-good again" 0
            echo "update: no bank is on trial; nothing written" | expect_err "--mark-good again"
            restart_device 5
            ;;
        5)
            expect_step "start 5" "no trial"
            expect_bank "start 5" 2
            expect_trial "start 5" "" ""
            ;;
        *) fail "no start $1 in this scenario" ;;
    esac
}

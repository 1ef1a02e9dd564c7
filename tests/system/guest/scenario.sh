#!/bin/sh
# Runs one scenario: scenarios/NAME.sh defines NEEDS (programs it needs),
# optionally BADBLOCKS and MODEL for the device set-up, the function
# scenario, and, for a scenario that reboots the device, on_reboot (run by
# the shutdown hook), and for one that restarts it keeping its flash
# (restart.sh), on_start. The result goes to the console as one line
# "@@RESULT PASS|FAIL NAME [reason]", which the host reads.
NAME=$1
FILE=/system/scenarios/$NAME.sh
NEEDS=
[ -e "$FILE" ] || { echo "@@RESULT FAIL $NAME no such scenario"; exit 0; }
. "$FILE"
. /system/lib.sh
. /system/restart.sh
. /etc/upfw-programs
echo "$NAME" >$T/scenario
echo "@@START $NAME"

report() { # [STATUS REASON]
    [ -e $T/reported ] && return
    touch $T/reported
    if [ -n "$1" ]; then
        echo "@@RESULT $1 $NAME $2"
    elif [ "$(failures)" = 0 ]; then
        echo "@@RESULT PASS $NAME"
    else
        echo "@@RESULT FAIL $NAME $(failures) check(s) failed"
    fi
}

for need in $NEEDS; do
    case $need in
        update) state=$update ;;
        driver) state=$driver ;;
        *) state=yes ;;
    esac
    [ "$state" = yes ] || { report FAIL "the $need program does not build"; exit 0; }
done

setup_devices || { report FAIL "device set-up failed"; exit 0; }
cd $T
if [ -e /root/start ]; then
    # A restart with the flash kept: the flash laid back, the boot loader's
    # step, then the scenario's next part.
    restore_flash || { report FAIL "the kept flash could not be laid back"; exit 0; }
    echo "start $(cat /root/start)"
    upfw-boot-loader >$T/boot-loader 2>&1
    echo $? >$T/boot-loader-rc
    sed 's/^/    | /' $T/boot-loader
    on_start "$(cat /root/start)"
else
    scenario
fi
report

#!/bin/sh
# Busybox init runs this before the device restarts or powers off. A restart
# that the scenario did not ask for itself (a reboot started by the program)
# hands over to the scenario's on_reboot checks.
. /system/lib.sh
[ -e $T/poweroff-requested ] && exit 0
if [ -e $T/demo-switching ]; then
    /system/demo.sh restarted
    exit 0
fi
[ -e $T/scenario ] || exit 0
[ -e $T/reported ] && exit 0
NAME=$(cat $T/scenario)
. /system/scenarios/$NAME.sh
echo "upfw: the device is restarting"
if type on_reboot >/dev/null 2>&1; then
    on_reboot
else
    fail "the device restarted unexpectedly"
fi
touch $T/reported
if [ "$(failures)" = 0 ]; then
    echo "@@RESULT PASS $NAME"
else
    echo "@@RESULT FAIL $NAME $(failures) check(s) failed"
fi

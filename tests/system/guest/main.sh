#!/bin/sh
# Runs what the host asked for on the kernel command line (upfw.run=...),
# then powers the device off, which ends qemu.
. /system/lib.sh
run=$(sed -n 's/.*upfw\.run=\([^ ]*\).*/\1/p' /proc/cmdline)
case "$run" in
    scenario:*) /system/scenario.sh "${run#scenario:}" ;;
    demo) /system/demo.sh ;;
    bench:update) /system/bench-update.sh ;;
    # A device as it leaves the factory, the files the host gave in /root.
    shell) setup_devices && factory_env && cd /root && setsid cttyhack sh ;;
    *) echo "upfw: nothing to run (upfw.run=$run)" ;;
esac
touch $T/poweroff-requested
poweroff

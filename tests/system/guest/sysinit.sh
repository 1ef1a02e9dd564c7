#!/bin/sh
# First thing the virtual device runs: file systems the program expects.
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sysfs /sys
echo "sysinit at $(cut -d" " -f1 /proc/uptime)"
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/shm /mnt/nand
mount -t tmpfs shm /dev/shm
# The device's data partition, where the result log goes.
mount -t tmpfs nand /mnt/nand
# Kernel chatter would interleave with the console transcript.
echo 1 >/proc/sys/kernel/printk
hostname nvr

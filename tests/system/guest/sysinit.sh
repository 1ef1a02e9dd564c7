#!/bin/sh
# First thing the virtual device runs: file systems the program expects.
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
ln -s /proc/self/fd /dev/fd
ln -s fd/0 /dev/stdin
ln -s fd/1 /dev/stdout
ln -s fd/2 /dev/stderr
mkdir -p /dev/shm /mnt/nand
mount -t tmpfs shm /dev/shm
# The device's data partition, where the result log goes.
mount -t tmpfs nand /mnt/nand
# Kernel chatter would interleave with the console transcript.
echo 1 >/proc/sys/kernel/printk
hostname nvr

# Files planted by another user in the shared places: a symbolic link at
# /dev/shm/update and at the result log is not followed (its target keeps
# its bytes and modes), and a hard link to a file there does not receive the
# updater command: a new file of root's, mode 0755, takes its name.
NEEDS="update"

scenario() {
    factory_env
    build_package
    local P=$T/pkg.bin
    echo precious >/tmp/victim
    chmod 0644 /tmp/victim
    rm -f /dev/shm/update /mnt/nand/upfw.log
    ln -s /tmp/victim /dev/shm/update && chown -h 1000:1000 /dev/shm/update
    ln -s /tmp/victim /mnt/nand/upfw.log && chown -h 1000:1000 /mnt/nand/upfw.log
    run update -e $P
    check_true "symlink: command refused" grep -q '^open output imager: Too many levels of symbolic links$' $T/err
    check_true "symlink: log refused" grep -q '^open /mnt/nand/upfw.log: Too many levels of symbolic links$' $T/err
    check_eq "symlink: target unchanged" "precious" "$(cat /tmp/victim)"
    check_eq "symlink: target mode unchanged" "-rw-r--r--" "$(ls -l /tmp/victim | cut -c1-10)"
    check_true "symlink: still a link" test -L /dev/shm/update

    # A hard link to a file of root's: its name is replaced, the file kept.
    rm -f /dev/shm/update /mnt/nand/upfw.log
    echo precious >/dev/shm/victim
    ln /dev/shm/victim /dev/shm/update
    run update -e $P
    expect_no_err "hard link"
    expect_rc "hard link" 0
    slot_image $P 3 $T/want
    check_true "hard link: command extracted" cmp -s $T/want /dev/shm/update
    check_eq "hard link: linked file unchanged" "precious" "$(cat /dev/shm/victim)"
    check_eq "hard link: command mode, links and owner" "-rwxr-xr-x 1 0" \
        "$(ls -ln /dev/shm/update | awk '{print $1, $2, $3}')"
}

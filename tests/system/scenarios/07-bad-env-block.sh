# A device whose second environment block has gone bad: the environment
# cannot be loaded, so nothing that needs it is done and nothing is written:
# the report says so, settings fail with status 255, and an update is
# refused because the device's versions cannot be known.
NEEDS="update driver"
BADBLOCKS=1

scenario() {
    run update --show
    {
        printf 'Vantorell update version: 1.0.1 \n\nMore details:\n\nMtd information: \n'
        cat /proc/mtd
    } | expect_out "show"
    printf '%s\n' "Too few good blocks within range" "hs_printenv faild!" | expect_err "show"
    expect_rc "show" 0

    run update --sn NVR2024-000123
    update --help >$T/help
    expect_out "--sn" <$T/help
    printf '%s\n' "Too few good blocks within range" "update sn faild." | expect_err "--sn"
    expect_rc "--sn" 255

    build_package
    : >$T/erase.log
    run update -u $T/pkg.bin
    printf 'version = 9.0.19\nplatform dismatch !\n' | expect_out "update"
    printf '%s\n' "Too few good blocks within range" "firmware mismatch!" | expect_err "update"
    expect_rc "update" 242
    expect_log "update" -14 "firmware mismatch!"
    check_file "update: nothing erased" $T/erase.log </dev/null

    check_true "environment partition still erased" is_erased env 131072
    check_eq "no further bad block" 1 "$(cat $(mtd_sys env)/bad_blocks)"
    check_true "bank 2 untouched" is_erased ker2 65536
}

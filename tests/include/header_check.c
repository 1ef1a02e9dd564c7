/*
 * upfw.h is the interface for other programs on the recorder, many of them
 * written in C. This file keeps the header strict C11 and checks at run time,
 * on every build target, the record layouts those programs were compiled
 * against.
 */
#include "upfw.h"

#include <stddef.h>
#include <stdio.h>

/* One row of the check: a printable expression, the value this target's compiler gives it, and the
   value the programs on the recorder were built against. */
struct layout {
    const char *what;
    size_t actual;
    size_t expected;
};

/* Stringizes the type so that a failing row prints, for example, "sizeof(PackageEntry)"; n is the
   size those programs expect. */
#define SIZE(type, n) { "sizeof(" #type ")", sizeof(type), (n) }
/* Same for a field's offset; field must be a plain member name, because offsetof takes a member
   designator. */
#define OFFSET(type, field, n) { "offsetof(" #type ", " #field ")", offsetof(type, field), (n) }

/* PackageHeader's size is checked against UPFW_HEADER_SIZE rather than a literal. PartitionTable's
   440 bytes of records before bootargs are ten 44-byte PartitionRecords, the same 10 as
   UPFW_PART_COUNT below. */
static const struct layout layouts[] = {
    SIZE(PackageEntry, 80),
    OFFSET(PackageEntry, offset, 0),
    OFFSET(PackageEntry, size, 4),
    OFFSET(PackageEntry, version, 8),
    OFFSET(PackageEntry, load_addr, 12),
    OFFSET(PackageEntry, flag, 16),
    OFFSET(PackageEntry, date, 20),
    OFFSET(PackageEntry, name, 24),
    OFFSET(PackageEntry, crc, 76),
    SIZE(PackageHeader, UPFW_HEADER_SIZE),
    OFFSET(PackageHeader, entries, 0),
    OFFSET(PackageHeader, build_time, 560),
    OFFSET(PackageHeader, build_version, 592),
    OFFSET(PackageHeader, reserved, 602),
    SIZE(PartitionRecord, 44),
    OFFSET(PartitionRecord, name, 0),
    OFFSET(PartitionRecord, size, 32),
    OFFSET(PartitionRecord, version, 36),
    OFFSET(PartitionRecord, date, 40),
    SIZE(PartitionTable, 1464),
    OFFSET(PartitionTable, records, 0),
    OFFSET(PartitionTable, bootargs, 440),
    OFFSET(PartitionTable, bootcmd, 952),
    SIZE(MtdDeviceEntry, 68),
    OFFSET(MtdDeviceEntry, dev_path, 0),
    OFFSET(MtdDeviceEntry, part_name, 32),
    OFFSET(MtdDeviceEntry, value, 64),
    SIZE(UpdateTarget, 92),
    OFFSET(UpdateTarget, dev_path, 0),
    OFFSET(UpdateTarget, part_name, 32),
    OFFSET(UpdateTarget, offset, 64),
    OFFSET(UpdateTarget, size, 68),
    OFFSET(UpdateTarget, flag, 72),
    OFFSET(UpdateTarget, load_addr, 76),
    OFFSET(UpdateTarget, version, 80),
    OFFSET(UpdateTarget, date, 84),
    OFFSET(UpdateTarget, selected, 88),
    SIZE(MD5Context, 88),
    OFFSET(MD5Context, buf, 0),
    OFFSET(MD5Context, bits, 16),
    OFFSET(MD5Context, in, 24),
};

/* Exits 0 when every row and constant matches and 1 otherwise, so a test runner needs only the
   status. */
int main(void)
{
    int failed = 0;
    /* The row count comes from the array itself, so adding a row needs no other change. */
    for (size_t i = 0; i < sizeof layouts / sizeof layouts[0]; ++i) {
        /* Every mismatch is printed, not only the first, before the run fails. */
        if (layouts[i].actual != layouts[i].expected) {
            printf("%s is %zu, expected %zu\n", layouts[i].what, layouts[i].actual, layouts[i].expected);
            failed = 1;
        }
    }
    /* These constants fix table lengths and result values that the other programs compiled in, so
       a change breaks them just as a moved field would. */
    if (UPFW_SLOT_COUNT != 7 || UPFW_PART_COUNT != 10 || RESULT_FIRMWARE_MISMATCH != -14) {
        printf("table sizes or result codes changed\n");
        failed = 1;
    }
    return failed;
}

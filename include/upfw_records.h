/*
 * upfw_records.h - the fixed-size records and constants of the NVR firmware
 * updater library.
 *
 * Data only: the records other programs and the on-flash / in-package
 * formats rely on, pinned by static assertions, the result codes, and the
 * types and numbers of the message and progress handlers. It compiles as
 * C11 and as C++. Programs include upfw.h, which includes this header and
 * declares the entry points; the library's own code includes only this one,
 * so that it reaches another folder's work through that folder's C++
 * functions and not through the exported entry points.
 */
#ifndef UPFW_RECORDS_H
#define UPFW_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define UPFW_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define UPFW_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ------------------------------------------------------------------------ */
/* Upgrade package                                                          */
/* ------------------------------------------------------------------------ */

#define UPFW_SLOT_COUNT 7
#define UPFW_HEADER_SIZE 2048

/* One image slot of a package header, 80 bytes, all integers little-endian. */
typedef struct PackageEntry {
    uint32_t offset;    /* byte offset of the image in the file; 0 = empty */
    uint32_t size;      /* image length in bytes; 0 = empty */
    uint32_t version;   /* platform.major.minor.patch, platform in bits 31-24 */
    uint32_t load_addr;
    uint32_t flag;
    uint32_t date;      /* year << 16 | month << 8 | day */
    char name[52];      /* slot name, NUL-terminated, zero-filled */
    uint32_t crc;       /* crc32(0, image, size) */
} PackageEntry;

/* The 2048-byte header at the start of every package. */
typedef struct PackageHeader {
    PackageEntry entries[UPFW_SLOT_COUNT];
    char build_time[32];     /* "%Y-%m-%d %H:%M:%S", builder's local time */
    char build_version[10];  /* "9.0.19-r2" */
    uint8_t reserved[1446];  /* zero */
} PackageHeader;

UPFW_STATIC_ASSERT(sizeof(PackageEntry) == 80, "PackageEntry is 80 bytes");
UPFW_STATIC_ASSERT(offsetof(PackageEntry, name) == 24, "PackageEntry.name at 24");
UPFW_STATIC_ASSERT(offsetof(PackageEntry, crc) == 76, "PackageEntry.crc at 76");
UPFW_STATIC_ASSERT(sizeof(PackageHeader) == UPFW_HEADER_SIZE, "PackageHeader is 2048 bytes");
UPFW_STATIC_ASSERT(offsetof(PackageHeader, build_time) == 560, "build_time at 560");
UPFW_STATIC_ASSERT(offsetof(PackageHeader, build_version) == 592, "build_version at 592");

/* ------------------------------------------------------------------------ */
/* Partition records kept in the boot environment                           */
/* ------------------------------------------------------------------------ */

#define UPFW_PART_COUNT 10

typedef struct PartitionRecord {
    char name[32];
    uint32_t size;
    uint32_t version;
    uint32_t date;
} PartitionRecord;

typedef struct PartitionTable {
    PartitionRecord records[UPFW_PART_COUNT]; /* indexed like g_part_str */
    char bootargs[512];
    char bootcmd[512];
} PartitionTable;

UPFW_STATIC_ASSERT(sizeof(PartitionRecord) == 44, "PartitionRecord is 44 bytes");
UPFW_STATIC_ASSERT(offsetof(PartitionRecord, size) == 32, "PartitionRecord.size at 32");
UPFW_STATIC_ASSERT(sizeof(PartitionTable) == 1464, "PartitionTable is 1464 bytes");
UPFW_STATIC_ASSERT(offsetof(PartitionTable, bootargs) == 440, "bootargs at 440");
UPFW_STATIC_ASSERT(offsetof(PartitionTable, bootcmd) == 952, "bootcmd at 952");

/* ------------------------------------------------------------------------ */
/* Update engine records                                                    */
/* ------------------------------------------------------------------------ */

/* One partition's MTD character device, as found in /proc/mtd. */
typedef struct MtdDeviceEntry {
    char dev_path[32];   /* "/dev/mtdN", or "/dev/" when not found */
    char part_name[32];
    uint32_t value;
} MtdDeviceEntry;

/* One image's write order, handed to a partition writer. */
typedef struct UpdateTarget {
    char dev_path[32];
    char part_name[32];
    uint32_t offset;
    uint32_t size;
    uint32_t flag;
    uint32_t load_addr;
    uint32_t version;
    uint32_t date;
    int32_t selected;
} UpdateTarget;

UPFW_STATIC_ASSERT(sizeof(MtdDeviceEntry) == 68, "MtdDeviceEntry is 68 bytes");
UPFW_STATIC_ASSERT(sizeof(UpdateTarget) == 92, "UpdateTarget is 92 bytes");
UPFW_STATIC_ASSERT(offsetof(UpdateTarget, offset) == 64, "UpdateTarget.offset at 64");
UPFW_STATIC_ASSERT(offsetof(UpdateTarget, flag) == 72, "UpdateTarget.flag before load_addr");
UPFW_STATIC_ASSERT(offsetof(UpdateTarget, selected) == 88, "UpdateTarget.selected at 88");

/* Update result codes; the command line maps each to its message. */
typedef enum ResultCode {
    RESULT_SUCCESS = 0,
    RESULT_FAILED = -1,
    RESULT_VERIFY_FAILED = -2,
    RESULT_ANALYSIS_FAILED = -3, /* reserved */
    RESULT_PTB_FAILED = -4,
    RESULT_BLD_FAILED = -5,
    RESULT_HAL_FAILED = -6,      /* reserved */
    RESULT_DSP_FAILED = -7,      /* reserved */
    RESULT_KERNEL_FAILED = -8,
    RESULT_FILESYS_FAILED = -9,
    RESULT_CMDLINE_FAILED = -10, /* reserved */
    RESULT_KERNEL1_MISMATCH = -11, /* reserved */
    RESULT_KERNEL2_MISMATCH = -12, /* reserved */
    RESULT_FIRMWARE_MISMATCH = -14,
    RESULT_SIGNATURE_INVALID = -15, /* keys provisioned, package signature missing or bad */
    RESULT_ROLLBACK_REFUSED = -16   /* keys provisioned, package's rollback index below the device's floor */
} ResultCode;

/* ------------------------------------------------------------------------ */
/* Messages and progress, as their handlers receive them                    */
/* ------------------------------------------------------------------------ */

/* Where a message would have gone without a handler. */
#define UPFW_MESSAGE_STDOUT 1 /* reports and notices */
#define UPFW_MESSAGE_STDERR 2 /* failures */

/*
 * Receives each library message instead of the standard streams: `stream`
 * is UPFW_MESSAGE_STDOUT or UPFW_MESSAGE_STDERR, `text` the whole message,
 * newlines included, exactly the bytes that would have been written (valid
 * only during the call). `ctx` is the pointer given with the handler.
 */
typedef void (*upfw_message_fn)(void *ctx, int stream, const char *text);

/* Phases of long work, as a progress handler receives them. */
#define UPFW_PROGRESS_VERIFY 1    /* an image's CRC-32 in the package */
#define UPFW_PROGRESS_ERASE 2     /* a partition (or the blocks an image needs) */
#define UPFW_PROGRESS_WRITE 3     /* an image into its partition; on NAND each
                                     block is read back before it counts */
#define UPFW_PROGRESS_READ_BACK 4 /* the boot loader compared after its write */
#define UPFW_PROGRESS_RECEIVE 5   /* a package read from a stream ("-"): bytes
                                     taken against the length its header gives */

/*
 * Receives the progress of long work: `phase` one of UPFW_PROGRESS_*, `image`
 * the image (verify) or partition (erase, write, read back) it concerns
 * (valid only during the call), `done` of `total` bytes. Called when a phase
 * starts (done 0), whenever the whole percentage done changes, and when the
 * phase ends with more or fewer bytes done than last reported; so at most
 * about 100 times per phase and always with done == total when a phase
 * completes. `done` may go back when a NAND block is retired and its data
 * is written again further on. An erase by the platform's erase command
 * reports only its start and its end.
 */
typedef void (*upfw_progress_fn)(void *ctx, int phase, const char *image, uint64_t done, uint64_t total);

/* ------------------------------------------------------------------------ */
/* Trial boot (UPFW_get_trial_state)                                        */
/* ------------------------------------------------------------------------ */

typedef struct BootTrialState {
    int32_t starts;        /* the starts a new bank gets, 1..9; 0 = trial boot off */
    int32_t on_trial;      /* 1 when any trial variable is stored */
    int32_t complete;      /* 1 when all four are stored and readable */
    int32_t bank;          /* the bank on trial, 1 or 2; 0 = none or unreadable */
    int32_t starts_left;   /* 0..9; -1 = none or unreadable */
    int32_t fallback_bank; /* the bank the fallback texts name, 1 or 2; 0 = none */
} BootTrialState;

UPFW_STATIC_ASSERT(sizeof(BootTrialState) == 24, "BootTrialState is 24 bytes");
UPFW_STATIC_ASSERT(offsetof(BootTrialState, fallback_bank) == 20, "BootTrialState.fallback_bank at 20");

/* ------------------------------------------------------------------------ */
/* MD5 (RFC 1321)                                                           */
/* ------------------------------------------------------------------------ */

typedef struct MD5Context {
    uint32_t buf[4];
    uint32_t bits[2];
    unsigned char in[64];
} MD5Context;

UPFW_STATIC_ASSERT(sizeof(MD5Context) == 88, "MD5Context is 88 bytes");

#ifdef __cplusplus
}
#endif

#endif /* UPFW_RECORDS_H */

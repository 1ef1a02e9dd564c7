/*
 * upfw.h - public interface of the NVR firmware updater library.
 *
 * This is the only header other programs include. It compiles as C11 and as
 * C++; every record here has a fixed size and layout that other programs and
 * the on-flash / in-package formats rely on, pinned by static assertions.
 *
 * Conventions: functions return 0 on success and a negative number (mostly -1)
 * on failure; lookups return a pointer or NULL. Messages go to stderr, reports
 * to stdout; a program can route or silence them (UPFW_set_message_handler).
 */
#ifndef UPFW_H
#define UPFW_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define UPFW_API __attribute__((visibility("default")))
#else
#define UPFW_API
#endif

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

/* Slot tables, indexed by slot 0..6: bld, ker, fs, cmd, jpg, bld2, tool. */
UPFW_API extern const char *const img_name[UPFW_SLOT_COUNT];
UPFW_API extern const char *const out_upfw_name[UPFW_SLOT_COUNT];
UPFW_API extern const char *const img_file[UPFW_SLOT_COUNT];
UPFW_API extern const uint32_t ver_hex[UPFW_SLOT_COUNT];
UPFW_API extern const uint32_t load_flag[UPFW_SLOT_COUNT];
UPFW_API extern const uint32_t load_addr[UPFW_SLOT_COUNT];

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

/* "uboot", "env", "logo", "ker1", "ker2", "fs1", "fs2", "cfg", "oem", "rsd", "all" */
UPFW_API extern const char *const g_part_str[UPFW_PART_COUNT + 1];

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
/* Messages                                                                 */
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

/*
 * Routes the library's messages to `fn`; a handler that does nothing
 * silences them. NULL restores the default: each message is written to
 * stdout or stderr through stdio, byte for byte and in the same order as
 * without a handler. errno is kept across the handler call. The setting is
 * process-wide and not synchronised: set it before using the library.
 * Output of the commands the library runs (e.g. `cat /proc/mtd` for
 * display_info, the platform's flash_erase) goes straight to the process's
 * descriptors. The handler receives every message of the library: the
 * system error reports ("<what>: <error text>"), the environment store
 * (fw_printenv/hs_printenv listings included), boot settings and bank
 * switch, package listing, reading, verification and extraction,
 * compatibility check, package builder, update engine and partition
 * writers, identity EEPROM, device reports (display_info) and the result
 * log's echo of its message (UPFW_log). Only the programs' own words (the
 * update program's help text and option errors, upfw-pack's messages) are
 * written to stdout and stderr directly.
 */
UPFW_API void UPFW_set_message_handler(upfw_message_fn fn, void *ctx);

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

/*
 * Installs `fn` (NULL: none, the default). Without a handler nothing is
 * measured or reported. The handler changes no message, output or result.
 * Process-wide and not synchronised, like the message handler.
 */
UPFW_API void UPFW_set_progress_handler(upfw_progress_fn fn, void *ctx);

/* ------------------------------------------------------------------------ */
/* Command line run control                                                 */
/* ------------------------------------------------------------------------ */

UPFW_API int UPFW_log(int code, const char *message);

/* ------------------------------------------------------------------------ */
/* Upgrade package                                                          */
/* ------------------------------------------------------------------------ */

UPFW_API int UPFW_list_intfo(const char *path);
UPFW_API int UPFW_verify(const char *path, PartitionTable *table);
UPFW_API int UPFW_analysis_img(const char *path, int flag);
UPFW_API int UPFW_version_check(const char *path);
UPFW_API int check_is_4410(void);
UPFW_API int UPFW_creat_img(void);

/* ------------------------------------------------------------------------ */
/* Firmware update engine                                                   */
/* ------------------------------------------------------------------------ */

/* The update of -u: every check before the first write (the signature and
 * the rollback floor with keys, the partition records, every image's CRC,
 * the MTD devices, the banks, the boot texts to store, the room for every
 * image), then the writes and the bank switch. The compatibility policy is
 * not applied here: callers run UPFW_version_check(path) first, as the
 * command line does before it updates. Returns the result code. */
UPFW_API int UPFW_run_update(const char *path);
UPFW_API int get_mtd_info(MtdDeviceEntry entries[UPFW_PART_COUNT]);
UPFW_API int clean_memory_and_sync(void);

/* ------------------------------------------------------------------------ */
/* Boot environment store                                                   */
/* ------------------------------------------------------------------------ */

UPFW_API extern const uint32_t crc32_tab[256];
/*
 * crc32 is zlib's function under zlib's name: same CRC-32, same value for the
 * same arguments, and declared with zlib's exact C types (uLong, const Bytef *,
 * uInt are unsigned long, const unsigned char *, unsigned int), so a file may
 * include this header and <zlib.h> in either order, and whichever crc32 a
 * program that links both ends up calling gives the same answer.
 * On the device (32-bit ARM) these are the types the entry point always had:
 * unsigned long and uint32_t are both 32 bits there, passed and returned the
 * same way, so its ABI is unchanged. Where unsigned long is 64 bits (the
 * x86-64 host) only the low 32 bits of `crc` are used and the result is
 * always below 2^32, as in zlib.
 */
UPFW_API unsigned long crc32(unsigned long crc, const unsigned char *buf, unsigned int len);
UPFW_API uint32_t crc32_no_comp(uint32_t crc, const uint8_t *buf, uint32_t len);
UPFW_API uint32_t crc32_wd(uint32_t crc, const uint8_t *buf, uint32_t len, uint32_t chunk);

UPFW_API int env_init(void);
UPFW_API int env_deinit(void);

/*
 * The generic variable functions store any variable as given, "bootargs"
 * and "bootcmd" included: they do not check which bank a boot text names.
 * The boot-text setters below (set_env_cmdline, set_env_boot,
 * set_switch_filesys, set_ptb_cmdline, set_cmdline_memory) refuse, with -1
 * and nothing stored, a text that names both banks or a bank that is not
 * bootable (marked incomplete by an update, or its kernel partition
 * erased); use them to change the boot bank.
 */
UPFW_API char *fw_getenv(const char *name);
UPFW_API int fw_printenv(int argc, char *argv[]);
UPFW_API int fw_setenv(int argc, char *argv[]);
UPFW_API char *hs_getenv(const char *name);
UPFW_API int hs_printenv(void);
UPFW_API int hs_setenv(const char *name, const char *value);

/* ------------------------------------------------------------------------ */
/* Boot configuration over the environment                                  */
/* ------------------------------------------------------------------------ */

UPFW_API int get_env_mtd_table(PartitionTable *table);
UPFW_API int set_env_mtd_table(PartitionTable *table);
UPFW_API int set_env_partition(PartitionRecord *record);
UPFW_API int set_env_cmdline(PartitionTable *table);
UPFW_API int get_part_name(int index, char *dst);

/*
 * The rollback floor ("upfw_rollback", absent = 0): with keys provisioned,
 * a signed package whose rollback index is below it is refused. A
 * successful update raises it; nothing in the update program lowers it.
 * Both need a loaded environment (env_init). The getter: 0 and the floor
 * in *value, or -1 when it cannot be read (no environment, a value that
 * is not a decimal number). The setter stores any value, lower ones
 * included (the device maker's decision, as root), in one save: 0 or -1.
 */
UPFW_API int UPFW_get_rollback_floor(unsigned int *value);
UPFW_API int UPFW_set_rollback_floor(unsigned int value);

/*
 * Trial boot (upfw_trial_starts, upfw_trial, upfw_trial_left,
 * upfw_fallback_bootargs, upfw_fallback_bootcmd): a bank just activated is
 * started at most `starts` times until the system on it marks it good; a
 * boot loader that takes part then falls back to the former boot texts.
 * Both need a loaded environment (env_init).
 */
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

/* 0 and the state in *state, or -1 (null, no environment loaded). */
UPFW_API int UPFW_get_trial_state(BootTrialState *state);
/*
 * Ends the trial of the running bank in one save: 0 ended, 1 no trial
 * (nothing written), -2 refused because the running bank is known and is
 * not the bank on trial (nothing written), -1 no environment or the save
 * failed.
 */
UPFW_API int UPFW_mark_good(void);

UPFW_API int set_env_boot(int bank);
UPFW_API int set_switch_filesys(unsigned int index);
UPFW_API int set_boot_state(int state);
UPFW_API int set_cmdline_memory(int megabytes);

UPFW_API int set_ptb_sn(const char *sn);
UPFW_API int set_ptb_cmdline(const char *cmdline);
UPFW_API int set_ptb_bootdelay(int delay);
UPFW_API int set_ptb_autoboot(uint8_t value);
UPFW_API int set_ptb_autodownload(uint8_t value);
UPFW_API int set_ptb_pri_addr(uint32_t addr);
UPFW_API int set_ptb_pri_file(const char *file);
UPFW_API int set_ptb_tftpd_ip(const char *ip);
UPFW_API int set_ptb_eth_mac(int iface, const char *mac);
UPFW_API int set_ptb_eth_ip(int iface, const char *ip);
UPFW_API int set_ptb_eth_netmask(int iface, const char *mask);
UPFW_API int set_ptb_eth_gateway(int iface, const char *gw);
UPFW_API int set_ptb_uboot_version(const char *version);
UPFW_API int set_ptb_wifi_mac(int iface, const char *mac);
UPFW_API int set_ptb_wifi_ip(int iface, const char *ip);
UPFW_API int set_ptb_wifi_netmask(int iface, const char *mask);
UPFW_API int set_ptb_wifi_gateway(int iface, const char *gw);

UPFW_API int display_info(void);

/* ------------------------------------------------------------------------ */
/* Identity EEPROM and library entry points                                 */
/* ------------------------------------------------------------------------ */

UPFW_API int dm2016_open(void);
UPFW_API int dm2016_close(int fd);
UPFW_API int dm2016_eeprom_read(int fd, unsigned int start, unsigned int length, unsigned char *buf);
UPFW_API int dm2016_eeprom_write(int fd, unsigned int start, unsigned int length, const unsigned char *data);
UPFW_API int qvchip_write(const char *text);
UPFW_API int qvchip_read(char *dst);

UPFW_API int qv_dm2016_open(void);
UPFW_API int qv_dm2016_close(int fd);
UPFW_API int qv_dm2016_eeprom_read(int fd, unsigned int start, unsigned int length, unsigned char *buf);
UPFW_API int qv_env_init(void);
UPFW_API int qv_env_deinit(void);
UPFW_API char *qv_getenv(const char *name);
UPFW_API int qv_setenv(const char *name, const char *value);

/* ------------------------------------------------------------------------ */
/* MD5 (RFC 1321)                                                           */
/* ------------------------------------------------------------------------ */

typedef struct MD5Context {
    uint32_t buf[4];
    uint32_t bits[2];
    unsigned char in[64];
} MD5Context;

UPFW_STATIC_ASSERT(sizeof(MD5Context) == 88, "MD5Context is 88 bytes");

UPFW_API void MD5Init(MD5Context *ctx);
UPFW_API void MD5Update(MD5Context *ctx, const unsigned char *buf, unsigned int len);
UPFW_API void MD5Final(unsigned char digest[16], MD5Context *ctx);
UPFW_API void md5(const unsigned char *data, int len, unsigned char digest[16]);

#ifdef __cplusplus
}
#endif

#endif /* UPFW_H */

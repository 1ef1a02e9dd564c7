/*
 * upfw-driver - reaches the library's exported C entry points that no option
 * of the `update` program does: the package builder, the variable store, the
 * partition table and the identity chip. Runs inside the virtual device,
 * linked statically against the library.
 *
 * Each command prints the entry point's result as "NAME = N" so that the
 * scenario scripts can compare the whole output exactly.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "upfw.h"

/* Same parsing rule as in upfw-check: base 0, and any leftover text, empty input or overflow exits
   with 2. */
static unsigned long number(const char *s)
{
    char *end = NULL;
    errno = 0;
    unsigned long v = strtoul(s, &end, 0);
    if (errno || end == s || *end) {
        fprintf(stderr, "upfw-driver: not a number: %s\n", s);
        exit(2);
    }
    return v;
}

/* Copies in 64 KiB pieces through a static buffer. It returns -1 on any open, read or write
   failure, on a short write, or when closing the destination fails. A failed copy can leave a
   partial destination file. */
static int copy_path(const char *from, const char *to)
{
    static unsigned char buf[1 << 16];
    int in = open(from, O_RDONLY);
    if (in < 0)
        return -1;
    int out = open(to, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
        close(in);
        return -1;
    }
    int rc = 0;
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 || (n > 0 && write(out, buf, (size_t)n) != n)) {
            rc = -1;
            break;
        }
        if (n == 0)
            break;
    }
    close(in);
    return close(out) != 0 ? -1 : rc;
}

static int make_parent_dirs(const char *path)
{
    char dir[256];
    snprintf(dir, sizeof dir, "%s", path);
    /* Creates each directory ahead of a '/', starting after the first character so that a leading
       "/" is skipped. The last component is the file and is not created. EEXIST is accepted, so
       existing directories pass. Paths over 255 bytes are cut. */
    for (char *p = dir + 1; *p; p++) {
        if (*p != '/')
            continue;
        *p = 0;
        if (mkdir(dir, 0755) != 0 && errno != EEXIST)
            return -1;
        *p = '/';
    }
    return 0;
}

/*
 * mkpkg OUT BLD KER FS CMD JPG BLD2: builds a package with the library's
 * builder. The builder reads the firmware build tree at its fixed paths, so
 * the inputs are copied there first; "-" leaves that input missing.
 */
static int cmd_mkpkg(int argc, char **argv)
{
    /* Where UPFW_creat_img leaves the package it builds; it is copied to OUT from here. */
    static const char built[] = "/share/qvrt/src/boards/hi3536c/firmware/update_IMG";
    if (argc != 7)
        return fprintf(stderr, "usage: mkpkg OUT BLD KER FS CMD JPG BLD2\n"), 2;
    /* argv[1] to argv[6] go to img_file[0] to img_file[5] in order; BLD2, the seventh input, has
       no copy step here. */
    for (int s = 0; s < 6; s++) {
        const char *dst = img_file[s];
        if (make_parent_dirs(dst) != 0)
            return fprintf(stderr, "upfw-driver: mkdir for %s: %s\n", dst, strerror(errno)), 2;
        /* Removed first so that "-" really leaves the input missing, rather than a file left over
           from an earlier run. */
        unlink(dst);
        if (strcmp(argv[1 + s], "-") != 0 && copy_path(argv[1 + s], dst) != 0)
            return fprintf(stderr, "upfw-driver: copy %s: %s\n", argv[1 + s], strerror(errno)), 2;
    }
    if (make_parent_dirs(built) != 0)
        return fprintf(stderr, "upfw-driver: mkdir for %s: %s\n", built, strerror(errno)), 2;
    int rc = UPFW_creat_img();
    /* Flushes whatever was buffered on stdout, so earlier output precedes the "NAME = N" line the
       scripts compare. */
    fflush(stdout);
    printf("UPFW_creat_img = %d\n", rc);
    /* A failed build exits with 1 without copying anything to OUT. */
    if (rc != 0)
        return 1;
    if (copy_path(built, argv[0]) != 0)
        return fprintf(stderr, "upfw-driver: copy to %s: %s\n", argv[0], strerror(errno)), 2;
    return 0;
}

/* creat-img: the builder on the firmware build tree, as the build host runs it. */
static int cmd_creat_img(int argc, char **argv)
{
    (void)argv;
    if (argc != 0)
        return fprintf(stderr, "usage: creat-img\n"), 2;
    int rc = UPFW_creat_img();
    fflush(stdout);
    printf("UPFW_creat_img = %d\n", rc);
    return rc == 0 ? 0 : 1;
}

static int cmd_setenv(int argc, char **argv)
{
    if (argc != 2)
        return fprintf(stderr, "usage: setenv NAME VALUE\n"), 2;
    /* Every command here that uses the store brackets its call with env_init and env_deinit. An
       init failure is reported on stdout and exits with 1. */
    if (env_init() != 0)
        return printf("env_init failed\n"), 1;
    int rc = hs_setenv(argv[0], argv[1]);
    fflush(stdout);
    printf("hs_setenv = %d\n", rc);
    env_deinit();
    return rc == 0 ? 0 : 1;
}

static int cmd_getenv(int argc, char **argv)
{
    if (argc != 1)
        return fprintf(stderr, "usage: getenv NAME\n"), 2;
    if (env_init() != 0)
        return printf("env_init failed\n"), 1;
    /* Only a found value is printed. The pointer is only compared after env_deinit, never read. */
    const char *v = hs_getenv(argv[0]);
    if (v)
        printf("%s\n", v);
    env_deinit();
    return v ? 0 : 1;
}

/* table: the partition table as the library reads it from the environment. */
static int cmd_table(int argc, char **argv)
{
    (void)argv;
    if (argc != 0)
        return fprintf(stderr, "usage: table\n"), 2;
    if (env_init() != 0)
        return printf("env_init failed\n"), 1;
    PartitionTable t;
    /* The result line comes first, then all UPFW_PART_COUNT records by index, then bootargs and
       bootcmd. */
    int rc = get_env_mtd_table(&t);
    fflush(stdout);
    printf("get_env_mtd_table = %d\n", rc);
    for (int i = 0; i < UPFW_PART_COUNT; i++)
        printf("%d name=%s size=%u version=0x%08x date=0x%08x\n", i, t.records[i].name,
               t.records[i].size, t.records[i].version, t.records[i].date);
    printf("bootargs=%s\nbootcmd=%s\n", t.bootargs, t.bootcmd);
    env_deinit();
    return rc == 0 ? 0 : 1;
}

static int cmd_qvchip_read(int argc, char **argv)
{
    (void)argv;
    if (argc != 0)
        return fprintf(stderr, "usage: qvchip-read\n"), 2;
    /* The chip commands use the qv_env_init and qv_env_deinit pair instead of env_init. */
    if (qv_env_init() != 0)
        return printf("qv_env_init failed\n"), 1;
    /* 33 zeroed bytes, so the identity prints as a terminated string even if all 32 are filled. */
    char id[33];
    memset(id, 0, sizeof id);
    int rc = qvchip_read(id);
    fflush(stdout);
    printf("qvchip_read = %d\nchipinfo: %s\n", rc, id);
    qv_env_deinit();
    return rc == 0 ? 0 : 1;
}

static int cmd_qvchip_write(int argc, char **argv)
{
    if (argc != 1)
        return fprintf(stderr, "usage: qvchip-write TEXT\n"), 2;
    if (qv_env_init() != 0)
        return printf("qv_env_init failed\n"), 1;
    int rc = qvchip_write(argv[0]);
    fflush(stdout);
    printf("qvchip_write = %d\n", rc);
    qv_env_deinit();
    return rc == 0 ? 0 : 1;
}

static int cmd_eeprom_read(int argc, char **argv)
{
    if (argc != 2)
        return fprintf(stderr, "usage: eeprom-read START LENGTH\n"), 2;
    /* Both numbers are cut to unsigned. LENGTH is then capped by the 256-byte buffer. */
    unsigned start = (unsigned)number(argv[0]), len = (unsigned)number(argv[1]);
    unsigned char buf[256];
    if (len > sizeof buf)
        return fprintf(stderr, "upfw-driver: at most %zu bytes\n", sizeof buf), 2;
    memset(buf, 0, sizeof buf);
    /* A negative descriptor is printed as the result and exits with 1 before any read. */
    int fd = qv_dm2016_open();
    if (fd < 0)
        return printf("dm2016_open = %d\n", fd), 1;
    int rc = qv_dm2016_eeprom_read(fd, start, len, buf);
    qv_dm2016_close(fd);
    fflush(stdout);
    printf("dm2016_eeprom_read = %d\n", rc);
    /* Hex dump of 16 bytes per line, with the last line ending where LENGTH does. LENGTH 0 prints
       no bytes. */
    for (unsigned i = 0; i < len; i++)
        printf("%02x%s", buf[i], (i + 1) % 16 == 0 || i + 1 == len ? "\n" : " ");
    return rc == 0 ? 0 : 1;
}

static int cmd_eeprom_write(int argc, char **argv)
{
    if (argc != 2)
        return fprintf(stderr, "usage: eeprom-write START TEXT\n"), 2;
    unsigned start = (unsigned)number(argv[0]);
    int fd = dm2016_open();
    if (fd < 0)
        return printf("dm2016_open = %d\n", fd), 1;
    /* The length is strlen(TEXT), so no terminating NUL reaches the chip. */
    int rc = dm2016_eeprom_write(fd, start, (unsigned)strlen(argv[1]),
                                 (const unsigned char *)argv[1]);
    dm2016_close(fd);
    fflush(stdout);
    printf("dm2016_eeprom_write = %d\n", rc);
    return rc == 0 ? 0 : 1;
}

struct command {
    const char *name;
    int (*run)(int argc, char **argv);
    const char *help;
};

static const struct command commands[] = {
    {"mkpkg", cmd_mkpkg, "OUT BLD KER FS CMD JPG BLD2  build a package (UPFW_creat_img)"},
    {"creat-img", cmd_creat_img, "                  UPFW_creat_img on the build tree"},
    {"setenv", cmd_setenv, "NAME VALUE           hs_setenv"},
    {"getenv", cmd_getenv, "NAME                 hs_getenv"},
    {"table", cmd_table, "                      get_env_mtd_table"},
    {"qvchip-read", cmd_qvchip_read, "                qvchip_read"},
    {"qvchip-write", cmd_qvchip_write, "TEXT           qvchip_write"},
    {"eeprom-read", cmd_eeprom_read, "START LENGTH    qv_dm2016_eeprom_read"},
    {"eeprom-write", cmd_eeprom_write, "START TEXT     dm2016_eeprom_write"},
};

/* Dispatch works as in upfw-check: the handler gets the arguments after the command name, and
   anything else prints the usage list and returns 2. */
int main(int argc, char **argv)
{
    if (argc >= 2)
        for (size_t i = 0; i < sizeof commands / sizeof commands[0]; i++)
            if (strcmp(argv[1], commands[i].name) == 0)
                return commands[i].run(argc - 2, argv + 2);
    fprintf(stderr, "usage: upfw-driver COMMAND ARGS...\n");
    for (size_t i = 0; i < sizeof commands / sizeof commands[0]; i++)
        fprintf(stderr, "  %s %s\n", commands[i].name, commands[i].help);
    return 2;
}

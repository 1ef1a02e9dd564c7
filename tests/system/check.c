/*
 * upfw-check - independent read-back and fixture tool for the virtual device.
 *
 * Decodes and builds the on-flash environment and the package header, reads
 * MTD partitions around bad blocks and makes reproducible test images. It
 * has its own CRC-32 and parsers and does not link the library, so a
 * read-back checks the library's work instead of repeating it.
 *
 * Output is line-oriented and stable: the scenario scripts compare it
 * exactly.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

/* Each environment copy is 64 KiB: a 4-byte little-endian CRC in bytes 0 to 3, then a 65532-byte
   data area that the CRC covers. The copy's last byte is read as its flag (see load_copies), so
   the flag lies inside the area the CRC is computed over. */
#define ENV_COPY_SIZE 65536u
#define ENV_DATA_SIZE (ENV_COPY_SIZE - 4u)
/* The package header is the file's first 2048 bytes. The SLOTS entries are 80 bytes each and start
   at offset 0, so they end at byte 560. */
#define HEADER_SIZE 2048u
#define SLOTS 7

/* Reflected CRC-32 with polynomial 0xEDB88320, computed bit by bit. Because the value is inverted
   on entry and exit, calls chain: ref_crc32(ref_crc32(0, a), b) equals the CRC of a followed by b.
   pkginfo relies on this to checksum in 4096-byte pieces. Passing 0 starts a fresh CRC. */
static uint32_t ref_crc32(uint32_t crc, const uint8_t *p, size_t n)
{
    crc = ~crc;
    while (n--) {
        crc ^= *p++;
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

static uint32_t get_le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void put_le32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

/* Base 0 accepts decimal, 0x-prefixed hex and 0-prefixed octal, so "010" is 8. Empty text,
   trailing characters or ERANGE end the program with status 2, the exit status for usage errors. */
static unsigned long number(const char *s)
{
    char *end = NULL;
    errno = 0;
    unsigned long v = strtoul(s, &end, 0);
    if (errno || end == s || *end) {
        fprintf(stderr, "upfw-check: not a number: %s\n", s);
        exit(2);
    }
    return v;
}

/* Loops because read may return fewer bytes than asked. It stops early at end of file, so the
   result can be below max, and callers compare it themselves. Open and read errors exit with 2. */
static size_t read_file(const char *path, uint8_t *buf, size_t max)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        fprintf(stderr, "upfw-check: %s: %s\n", path, strerror(errno));
        exit(2);
    }
    size_t got = 0;
    while (got < max) {
        ssize_t n = read(fd, buf + got, max - got);
        if (n < 0) {
            fprintf(stderr, "upfw-check: read %s: %s\n", path, strerror(errno));
            exit(2);
        }
        if (n == 0)
            break;
        got += (size_t)n;
    }
    close(fd);
    return got;
}

/* One write call must take the whole buffer. A short write, like an open or close failure, exits
   with 2. */
static void write_file(const char *path, const uint8_t *buf, size_t len)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, buf, len) != (ssize_t)len || close(fd) != 0) {
        fprintf(stderr, "upfw-check: write %s: %s\n", path, strerror(errno));
        exit(2);
    }
}

/* Prints text with tabs and other control bytes made visible. */
static void print_visible(const char *s)
{
    /* The backslash is doubled so that a shown "\t" or "\x.." always stands for an escaped byte.
       Bytes 0x7f and above are escaped as well, so every output line is plain ASCII that the
       scripts can compare exactly. */
    for (; *s; s++) {
        unsigned char c = (unsigned char)*s;
        if (c == '\t')
            fputs("\\t", stdout);
        else if (c == '\\')
            fputs("\\\\", stdout);
        else if (c < 0x20 || c >= 0x7f)
            printf("\\x%02x", c);
        else
            putchar(c);
    }
}

/* ---------------------------------------------------------------------- */
/* Environment: envdump / envget / mkenv                                  */
/* ---------------------------------------------------------------------- */

struct env_copy {
    /* The whole copy, including the stored CRC in bytes 0 to 3. crc_ok and flag are derived from
       these bytes by load_copies. */
    uint8_t bytes[ENV_COPY_SIZE];
    int crc_ok;
    unsigned flag;
};

/* Reads the first 128 KiB of the file: copy 0 is the first half and copy 1 the second. A shorter
   file exits with 2. A longer file is accepted, and only its start is used. */
static void load_copies(const char *path, struct env_copy copy[2])
{
    /* Static because 128 KiB is large for a stack; the buffer is reused on each call. */
    static uint8_t both[2 * ENV_COPY_SIZE];
    size_t got = read_file(path, both, sizeof both);
    if (got != sizeof both) {
        fprintf(stderr, "upfw-check: %s: %zu bytes, need %u\n", path, got, 2 * ENV_COPY_SIZE);
        exit(2);
    }
    for (int i = 0; i < 2; i++) {
        memcpy(copy[i].bytes, both + (size_t)i * ENV_COPY_SIZE, ENV_COPY_SIZE);
        copy[i].crc_ok = ref_crc32(0, copy[i].bytes + 4, ENV_DATA_SIZE) == get_le32(copy[i].bytes);
        copy[i].flag = copy[i].bytes[ENV_COPY_SIZE - 1];
    }
}

/* The copy the boot loader would use; -1 when neither is valid. */
static int current_copy(const struct env_copy copy[2])
{
    /* When exactly one CRC holds, that copy is current whatever the flags say. */
    if (copy[0].crc_ok && !copy[1].crc_ok)
        return 0;
    if (!copy[0].crc_ok && copy[1].crc_ok)
        return 1;
    /* At this point the two CRCs are both good or both bad; both bad means no copy. */
    if (!copy[0].crc_ok)
        return -1;
    /* Both copies are valid, so the flags decide. 255 against 0 is treated as wrapping, so 0 is
       newer: flags 255 and 0 give copy 1. Otherwise the higher flag wins and a tie picks copy 0:
       flags 3 and 4 give 1, and 3 and 3 give 0. */
    unsigned f0 = copy[0].flag, f1 = copy[1].flag;
    if (f0 == 255 && f1 == 0)
        return 1;
    if (f1 == 255 && f0 == 0)
        return 0;
    return f0 >= f1 ? 0 : 1;
}

/* Length of the variable list including its closing NUL; 0 if unterminated. */
static size_t text_length(const uint8_t *data)
{
    size_t i = 0;
    /* The data area holds NUL-terminated NAME=VALUE strings closed by an empty string. For
       example, "a=1\0\0" gives i=3, then 4, and the result is 5. */
    const size_t end = ENV_DATA_SIZE - 1; /* the flag byte closes the area */
    while (i < end) {
        if (data[i] == 0)
            return i + 1;
        while (i < end && data[i])
            i++;
        /* A string that runs into the flag byte without a NUL makes the whole text unterminated. */
        if (i == end)
            return 0;
        i++;
    }
    return 0;
}

/* A match needs '=' right after the name, so "ab" does not match "abc=1". The result points into
   data at the value. The scan relies on the caller having checked termination with text_length
   first. */
static const char *lookup(const uint8_t *data, const char *name)
{
    size_t len = strlen(name);
    const char *p = (const char *)data;
    while (*p) {
        if (strncmp(p, name, len) == 0 && p[len] == '=')
            return p + len + 1;
        p += strlen(p) + 1;
    }
    return NULL;
}

/* envdump FILE: both copies' state, then the current copy's variables. */
static int cmd_envdump(int argc, char **argv)
{
    /* Exit 2 is a usage error, 1 means the current copy's text is unterminated, and 0 covers
       everything else, including when neither copy is valid. */
    if (argc != 1)
        return fprintf(stderr, "usage: envdump FILE\n"), 2;
    /* Static for the same stack-size reason as load_copies' buffer. */
    static struct env_copy copy[2];
    load_copies(argv[0], copy);
    for (int i = 0; i < 2; i++)
        printf("copy %d: crc %s, flag %u\n", i, copy[i].crc_ok ? "ok" : "bad", copy[i].flag);
    int cur = current_copy(copy);
    if (cur < 0) {
        printf("current: none\n");
        return 0;
    }
    const uint8_t *data = copy[cur].bytes + 4;
    size_t len = text_length(data);
    if (len == 0) {
        printf("current: %d, text not terminated\n", cur);
        return 1;
    }
    printf("current: %d\n", cur);
    /* Compared only when both CRCs hold. An unterminated other copy has length 0 and so reads as
       different text. */
    if (copy[0].crc_ok && copy[1].crc_ok) {
        int same = text_length(copy[1 - cur].bytes + 4) == len
                   && memcmp(copy[1 - cur].bytes + 4, data, len) == 0;
        printf("other copy: %s\n", same ? "same text" : "different text");
    }
    /* Safe to walk without bounds because text_length has found the closing empty string inside
       the area. */
    for (const char *p = (const char *)data; *p; p += strlen(p) + 1) {
        print_visible(p);
        putchar('\n');
    }
    return 0;
}

/* envget FILE NAME: the value in the current copy, exit 1 when absent. */
static int cmd_envget(int argc, char **argv)
{
    if (argc != 2)
        return fprintf(stderr, "usage: envget FILE NAME\n"), 2;
    static struct env_copy copy[2];
    load_copies(argv[0], copy);
    int cur = current_copy(copy);
    /* No valid copy and unterminated text both end quietly with 1, the same as an absent variable,
       so the caller cannot tell these cases apart. */
    if (cur < 0 || text_length(copy[cur].bytes + 4) == 0)
        return 1;
    const char *v = lookup(copy[cur].bytes + 4, argv[1]);
    if (!v)
        return 1;
    print_visible(v);
    putchar('\n');
    return 0;
}

/*
 * mkenv OUT [--flags F0,F1] ITEM...: an environment partition image (both
 * copies) as the boot loader writes it. ITEM is NAME=VALUE, or
 * record:NAME:VERSION:SIZE:DATE for a partition record in its stored form.
 */
static int cmd_mkenv(int argc, char **argv)
{
    /* argv[0] is OUT, and items and --flags are read from argv[1] onward in order. */
    if (argc < 1)
        return fprintf(stderr, "usage: mkenv OUT [--flags F0,F1] ITEM...\n"), 2;
    /* Zeroed on each call, so bytes after the list and the flag default stay 0. Copy 0 is built in
       the first half and then duplicated. */
    static uint8_t image[2 * ENV_COPY_SIZE];
    uint8_t *text = image + 4;
    unsigned long flags[2] = {0, 0};
    size_t pos = 0;
    memset(image, 0, sizeof image);
    for (int i = 1; i < argc; i++) {
        char entry[1024];
        /* A trailing "--flags" with no value falls through and is rejected below as not
           NAME=VALUE. */
        if (strcmp(argv[i], "--flags") == 0 && i + 1 < argc) {
            char *end = NULL;
            flags[0] = strtoul(argv[++i], &end, 0);
            /* With only one number, flags[1] becomes 256, which the range check refuses. This
               means "--flags 5" exits 2, and both flags must be given. */
            flags[1] = *end == ',' ? strtoul(end + 1, &end, 0) : 256;
            if (*end || flags[0] > 255 || flags[1] > 255)
                return fprintf(stderr, "upfw-check: bad --flags\n"), 2;
            continue;
        }
        if (strncmp(argv[i], "record:", 7) == 0) {
            char name[32];
            /* NAME is the text up to the first colon, at most 31 characters. */
            char *f = argv[i] + 7, *colon = strchr(f, ':'), *end = NULL;
            if (!colon || (size_t)(colon - f) >= sizeof name)
                return fprintf(stderr, "upfw-check: bad record %s\n", argv[i]), 2;
            memcpy(name, f, (size_t)(colon - f));
            name[colon - f] = 0;
            unsigned long ver = strtoul(colon + 1, &end, 0);
            /* Missing SIZE or DATE fields are 0: "record:ker1:0x49010005" stores size 0 and date
               0. */
            unsigned long size = *end == ':' ? strtoul(end + 1, &end, 0) : 0;
            unsigned long date = *end == ':' ? strtoul(end + 1, &end, 0) : 0;
            if (*end)
                return fprintf(stderr, "upfw-check: bad record %s\n", argv[i]), 2;
            /* Values are masked to 32 bits, and the entry ends in a space. For example,
               record:ker2:0x49010005:4096:1 gives
               "ker2=name:ker2\tver:0x49010005\tsize:4096\tdate:0x00000001 ". */
            snprintf(entry, sizeof entry, "%s=name:%s\tver:0x%08lx\tsize:%lu\tdate:0x%08lx ", name,
                     name, ver & 0xffffffffUL, size, date & 0xffffffffUL);
        } else {
            if (!strchr(argv[i], '='))
                return fprintf(stderr, "upfw-check: not NAME=VALUE: %s\n", argv[i]), 2;
            snprintf(entry, sizeof entry, "%s", argv[i]);
        }
        size_t len = strlen(entry) + 1;
        /* Leaves room for this entry's NUL, the list's closing NUL and the flag byte. After adding
           the entry, pos is at most ENV_DATA_SIZE - 2, so the closing NUL written at text[pos]
           always lies before the flag byte. */
        if (pos + len + 1 > ENV_DATA_SIZE - 1)
            return fprintf(stderr, "upfw-check: environment full\n"), 2;
        memcpy(text + pos, entry, len);
        pos += len;
    }
    /* With no items this single NUL is the whole list, an empty environment. */
    text[pos] = 0;
    /* Copy 1 receives the text before any flag or CRC is set, so the two copies differ only in
       flag and, through it, in CRC. */
    memcpy(image + ENV_COPY_SIZE, image, ENV_COPY_SIZE);
    for (int c = 0; c < 2; c++) {
        uint8_t *copy = image + (size_t)c * ENV_COPY_SIZE;
        /* The flag is set before the CRC is computed because the flag byte lies inside the CRC's
           range. */
        copy[ENV_COPY_SIZE - 1] = (uint8_t)flags[c];
        put_le32(copy, ref_crc32(0, copy + 4, ENV_DATA_SIZE));
    }
    write_file(argv[0], image, sizeof image);
    return 0;
}

/* ---------------------------------------------------------------------- */
/* Package header: pkginfo / pkgset                                       */
/* ---------------------------------------------------------------------- */

static const char *const entry_fields[] = {"offset", "size", "version", "load_addr", "flag", "date"};

/* pkginfo PKG: every slot, with the CRC recomputed over the file's bytes. */
static int cmd_pkginfo(int argc, char **argv)
{
    if (argc != 1)
        return fprintf(stderr, "usage: pkginfo PKG\n"), 2;
    int fd = open(argv[0], O_RDONLY);
    struct stat st;
    uint8_t hdr[HEADER_SIZE];
    /* A file shorter than the 2048-byte header is refused with exit 2. */
    if (fd < 0 || fstat(fd, &st) != 0 || read(fd, hdr, sizeof hdr) != (ssize_t)sizeof hdr)
        return fprintf(stderr, "upfw-check: cannot read %s\n", argv[0]), 2;
    printf("file size %lld\n", (long long)st.st_size);
    for (int s = 0; s < SLOTS; s++) {
        /* As read here, an entry has offset, size, version, load_addr, flag and date as LE32
           values at bytes 0 to 23, a 52-byte name at 24, and the CRC at 76. */
        const uint8_t *e = hdr + 80 * s;
        char name[53];
        /* The name may fill all 52 bytes without a NUL, so it is copied into 53 bytes and
           terminated. */
        memcpy(name, e + 24, 52);
        name[52] = 0;
        uint32_t off = get_le32(e), size = get_le32(e + 4), crc = get_le32(e + 76);
        printf("slot %d name=%s offset=%u size=%u version=0x%08x load_addr=0x%08x flag=%u "
               "date=0x%08x crc=0x%08x",
               s, name, off, size, get_le32(e + 8), get_le32(e + 12), get_le32(e + 16),
               get_le32(e + 20), crc);
        /* Slots with a zero offset or a zero size get no data verdict. */
        if (off && size) {
            uint32_t c = 0;
            uint8_t buf[4096];
            uint32_t left = size;
            /* Offsets are absolute within the file. A failed seek, or any read returning less than
               asked (end of file included), reports data=short. */
            int ok = lseek(fd, (off_t)off, SEEK_SET) == (off_t)off;
            while (ok && left) {
                size_t want = left < sizeof buf ? left : sizeof buf;
                ssize_t n = read(fd, buf, want);
                if (n != (ssize_t)want)
                    ok = 0;
                else {
                    /* Chained across 4096-byte pieces, giving the CRC of all size bytes. */
                    c = ref_crc32(c, buf, want);
                    left -= (uint32_t)want;
                }
            }
            fputs(ok ? (c == crc ? " data=ok" : " data=crc-mismatch") : " data=short", stdout);
        }
        putchar('\n');
    }
    /* At most 10 bytes at offset 592, past the slot entries, stopping early at a NUL. */
    printf("build_version=%.10s\n", (const char *)hdr + 592);
    close(fd);
    return 0;
}

/* pkgset PKG SLOT FIELD VALUE: rewrites one number of one header entry. */
static int cmd_pkgset(int argc, char **argv)
{
    if (argc != 4)
        return fprintf(stderr, "usage: pkgset PKG SLOT FIELD VALUE\n"), 2;
    unsigned long slot = number(argv[1]);
    long field = -1;
    /* Field index i maps to byte 4*i of the entry: offset 0, size 4, version 8, load_addr 12, flag
       16, date 20. */
    for (long i = 0; i < 6; i++)
        if (strcmp(argv[2], entry_fields[i]) == 0)
            field = i;
    if (strcmp(argv[2], "crc") == 0)
        field = 19; /* byte 76 of the entry */
    if (slot >= SLOTS || field < 0)
        return fprintf(stderr, "upfw-check: bad slot or field\n"), 2;
    uint8_t v[4];
    /* The value is cut to 32 bits and stored little-endian. */
    put_le32(v, (uint32_t)number(argv[3]));
    /* No O_TRUNC: only these four bytes change in place. The entry's stored CRC stays as it was
       unless FIELD is crc. */
    int fd = open(argv[0], O_WRONLY);
    /* For example, slot 2 with field size gives 2*80 + 4*1 = 164. */
    off_t at = (off_t)(80 * slot) + (off_t)(4 * field);
    if (fd < 0 || pwrite(fd, v, 4, at) != 4 || close(fd) != 0)
        return fprintf(stderr, "upfw-check: cannot write %s\n", argv[0]), 2;
    return 0;
}

/* ---------------------------------------------------------------------- */
/* Flash and images: readmtd / noise                                      */
/* ---------------------------------------------------------------------- */

/*
 * readmtd DEV LENGTH OUT: the first LENGTH bytes of data on a NAND
 * partition as a writer that skips bad blocks lays it out: bad blocks are
 * left out. Prints the bad blocks met.
 */
static int cmd_readmtd(int argc, char **argv)
{
    if (argc != 3)
        return fprintf(stderr, "usage: readmtd DEV LENGTH OUT\n"), 2;
    unsigned long length = number(argv[1]);
    int fd = open(argv[0], O_RDONLY);
    struct mtd_info_user info;
    /* MEMGETINFO supplies the partition size, erase-block size and flash type used below. */
    if (fd < 0 || ioctl(fd, MEMGETINFO, &info) != 0)
        return fprintf(stderr, "upfw-check: %s: %s\n", argv[0], strerror(errno)), 2;
    /* Asking for at least one byte means NULL signals only allocation failure, even for LENGTH 0. */
    uint8_t *out = malloc(length ? length : 1);
    uint8_t *block = malloc(info.erasesize);
    if (!out || !block)
        return 2;
    unsigned long got = 0;
    /* A bad block consumes none of LENGTH, so data continues from the next good block. For
       example, with 0x20000-byte blocks, block 1 bad and LENGTH 0x30000: block 0 gives 0x20000
       bytes, block 1 is printed, and block 2 gives the last 0x10000. */
    for (uint64_t at = 0; got < length; at += info.erasesize) {
        /* Reaching the partition end first exits with 1, and no output file is written. */
        if (at >= info.size)
            return fprintf(stderr, "upfw-check: %s ends after %lu of %lu bytes\n", argv[0], got,
                           length), 1;
        long long where = (long long)at;
        /* Only NAND is asked about bad blocks; on other flash types every block is read. */
        int bad = info.type == MTD_NANDFLASH ? ioctl(fd, MEMGETBADBLOCK, &where) : 0;
        if (bad < 0)
            return fprintf(stderr, "upfw-check: MEMGETBADBLOCK: %s\n", strerror(errno)), 2;
        if (bad) {
            printf("bad block at 0x%llx\n", (unsigned long long)at);
            continue;
        }
        /* Always reads a whole erase block, even when only part of it is taken. */
        if (pread(fd, block, info.erasesize, (off_t)at) != (ssize_t)info.erasesize)
            return fprintf(stderr, "upfw-check: read %s: %s\n", argv[0], strerror(errno)), 2;
        unsigned long take = length - got < info.erasesize ? length - got : info.erasesize;
        memcpy(out + got, block, take);
        got += take;
    }
    write_file(argv[2], out, length);
    close(fd);
    return 0;
}

/* noise SEED SIZE OUT: reproducible pseudo-random bytes (xorshift64). */
static int cmd_noise(int argc, char **argv)
{
    if (argc != 3)
        return fprintf(stderr, "usage: noise SEED SIZE OUT\n"), 2;
    /* The seed is mixed with a fixed constant, so seed 0 does not start xorshift at zero, a state
       it would never leave. */
    uint64_t x = 0x9E3779B97F4A7C15ull ^ number(argv[0]);
    unsigned long size = number(argv[1]);
    uint8_t *buf = malloc(size ? size : 1);
    if (!buf)
        return 2;
    for (unsigned long i = 0; i < size; i++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        /* Each byte is bits 24 to 31 of the state after one step, so the same SEED and SIZE always
           give the same file. */
        buf[i] = (uint8_t)(x >> 24);
    }
    write_file(argv[2], buf, size);
    return 0;
}

struct command {
    const char *name;
    int (*run)(int argc, char **argv);
    /* Argument synopsis and description, printed after the name in the usage list. */
    const char *help;
};

static const struct command commands[] = {
    {"envdump", cmd_envdump, "FILE                  decode both environment copies"},
    {"envget", cmd_envget, "FILE NAME              one variable of the current copy"},
    {"mkenv", cmd_mkenv, "OUT [--flags A,B] ITEM...  build an environment image"},
    {"pkginfo", cmd_pkginfo, "PKG                   decode a package header, check CRCs"},
    {"pkgset", cmd_pkgset, "PKG SLOT FIELD VALUE   rewrite a header entry field"},
    {"readmtd", cmd_readmtd, "DEV LENGTH OUT        read a partition, bad blocks skipped"},
    {"noise", cmd_noise, "SEED SIZE OUT            reproducible pseudo-random file"},
};

int main(int argc, char **argv)
{
    /* argv[1] selects the command, and its handler sees the remaining arguments with argv[0] as
       the first of them. A missing or unknown command prints the usage list and returns 2. */
    if (argc >= 2)
        for (size_t i = 0; i < sizeof commands / sizeof commands[0]; i++)
            if (strcmp(argv[1], commands[i].name) == 0)
                return commands[i].run(argc - 2, argv + 2);
    fprintf(stderr, "usage: upfw-check COMMAND ARGS...\n");
    for (size_t i = 0; i < sizeof commands / sizeof commands[0]; i++)
        fprintf(stderr, "  %s %s\n", commands[i].name, commands[i].help);
    return 2;
}

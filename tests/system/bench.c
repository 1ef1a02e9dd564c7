/*
 * upfw-bench - the measuring tools of the update benchmark in the virtual
 * device (tests/system/guest/bench-update.sh). Static, no library.
 *
 *   crc FILE            CRC-32 of FILE with zlib, read in 64 KiB pieces
 *   cmp DEVICE FILE     reads as many bytes as FILE has from the start of
 *                       DEVICE and FILE, 64 KiB at a time, and compares them
 *   run RESULT PROG...  runs PROG, then appends "SECONDS HWM_KIB STATUS" to
 *                       RESULT: its wall time, the peak resident memory of
 *                       that process alone (VmHWM, read when it exits,
 *                       at a ptrace stop; the programs it starts are not
 *                       counted) and
 *                       its exit status
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

enum { CHUNK = 65536 };

static unsigned char buf_a[CHUNK];
static unsigned char buf_b[CHUNK];

/* Reads up to n bytes; a short count only at the end of the file. */
static ssize_t read_full(int fd, unsigned char *p, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = read(fd, p + done, n - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        done += (size_t)r;
    }
    return (ssize_t)done;
}

static int cmd_crc(const char *path)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return perror(path), 1;
    uLong crc = crc32(0L, Z_NULL, 0);
    ssize_t n;
    while ((n = read_full(fd, buf_a, CHUNK)) > 0)
        crc = crc32(crc, buf_a, (uInt)n);
    close(fd);
    if (n < 0)
        return perror(path), 1;
    printf("%08lx\n", crc);
    return 0;
}

static int cmd_cmp(const char *device, const char *path)
{
    int dev = open(device, O_RDONLY);
    int file = open(path, O_RDONLY);
    if (dev < 0 || file < 0)
        return perror(dev < 0 ? device : path), 1;
    long long offset = 0;
    for (;;) {
        ssize_t n = read_full(file, buf_a, CHUNK);
        if (n < 0)
            return perror(path), 1;
        if (n == 0)
            break;
        ssize_t m = read_full(dev, buf_b, (size_t)n);
        if (m != n)
            return fprintf(stderr, "%s: short read at %lld\n", device, offset), 1;
        if (memcmp(buf_a, buf_b, (size_t)n) != 0)
            return fprintf(stderr, "%s differs from %s in the 64 KiB at %lld\n", device, path, offset), 1;
        offset += n;
    }
    close(dev);
    close(file);
    return 0;
}

/* VmHWM of a process, in KiB. */
static long peak_kib(pid_t pid)
{
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE *f = fopen(path, "r");
    if (f == NULL)
        return -1;
    long kib = -1;
    while (fgets(line, sizeof line, f) != NULL)
        if (sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            break;
    fclose(f);
    return kib;
}

/*
 * The program runs traced, stopped once more when it exits: a process that
 * has ended has given back its memory and its status no longer shows VmHWM,
 * so the figure is read at that exit stop. The programs it starts are not
 * traced. Signals it receives are passed on.
 */
static int cmd_run(const char *result, char **argv)
{
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = fork();
    if (pid < 0)
        return perror("fork"), 1;
    if (pid == 0) {
        if (ptrace(PTRACE_TRACEME, 0, NULL, NULL) != 0)
            perror("ptrace"), _exit(127);
        execvp(argv[0], argv);
        perror(argv[0]);
        _exit(127);
    }
    long kib = -1;
    int status = 0;
    int execed = 0;
    for (;;) {
        while (waitpid(pid, &status, 0) < 0)
            if (errno != EINTR)
                return perror("waitpid"), 1;
        if (!WIFSTOPPED(status))
            break;
        int sig = WSTOPSIG(status);
        if (status >> 8 == (SIGTRAP | PTRACE_EVENT_EXIT << 8)) {
            clock_gettime(CLOCK_MONOTONIC, &t1);
            kib = peak_kib(pid);
            sig = 0;
        } else if (status >> 16 != 0) {
            sig = 0; /* another event stop: a later exec (a shell's last command) */
        } else if (sig == SIGTRAP && !execed) {
            /* The stop after the first exec. */
            execed = 1;
            if (ptrace(PTRACE_SETOPTIONS, pid, NULL, (void *)(long)(PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC)) != 0)
                perror("ptrace(PTRACE_SETOPTIONS)");
            sig = 0;
        }
        if (ptrace(PTRACE_CONT, pid, NULL, (void *)(long)sig) != 0)
            perror("ptrace(PTRACE_CONT)");
    }
    if (kib < 0)
        clock_gettime(CLOCK_MONOTONIC, &t1);
    double seconds = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
    FILE *out = fopen(result, "a");
    if (out == NULL)
        return perror(result), 1;
    fprintf(out, "%.3f %ld %d\n", seconds, kib, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    fclose(out);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "crc") == 0)
        return cmd_crc(argv[2]);
    if (argc == 4 && strcmp(argv[1], "cmp") == 0)
        return cmd_cmp(argv[2], argv[3]);
    if (argc >= 4 && strcmp(argv[1], "run") == 0)
        return cmd_run(argv[2], argv + 3);
    fprintf(stderr, "usage: upfw-bench crc FILE | cmp DEVICE FILE | run RESULT PROGRAM [ARGS...]\n");
    return 2;
}

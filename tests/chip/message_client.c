/*
 * A C program that routes the library's messages: with no handler they reach
 * standard output and standard error as always; with one, the handler gets
 * each message whole, with its stream, and nothing reaches the descriptors;
 * a handler that does nothing silences the library; NULL brings the default
 * back. Built against the library like any client on the device.
 *
 * Prints what differs from the expected and exits 1; exits 0 when all holds.
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "upfw.h"

struct collected {
    char text[512];
    size_t used;
};

static void collect(void *ctx, int stream, const char *text)
{
    struct collected *log = ctx;
    const int n = snprintf(log->text + log->used, sizeof log->text - log->used, "[%d]%s", stream, text);
    if (n > 0 && (size_t)n < sizeof log->text - log->used) log->used += (size_t)n;
    errno = ENOSPC; /* the library must not see this */
}

static void discard(void *ctx, int stream, const char *text)
{
    (void)ctx;
    (void)stream;
    (void)text;
}

struct streams {
    char out[512];
    char err[512];
    int errno_after;
};

static void read_back(FILE *file, char *dst, size_t size)
{
    const size_t n = fread(dst, 1, size - 1, file);
    dst[n] = '\0';
    fclose(file);
}

/*
 * Three calls that fail at once, without any device: one notice on standard
 * output, one message on standard error and one system error report. The
 * streams are captured at the descriptors.
 */
static int run_calls(struct streams *seen)
{
    FILE *out = tmpfile();
    FILE *err = tmpfile();
    if (out == NULL || err == NULL) return -1;
    fflush(stdout);
    fflush(stderr);
    const int saved_out = dup(1);
    const int saved_err = dup(2);
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);

    (void)qvchip_read(NULL);
    (void)UPFW_list_intfo(NULL);
    (void)UPFW_version_check(NULL);
    seen->errno_after = errno;

    fflush(stdout);
    fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    rewind(out);
    rewind(err);
    read_back(out, seen->out, sizeof seen->out);
    read_back(err, seen->err, sizeof seen->err);
    return 0;
}

static int failures;

static void expect(const char *what, const char *actual, const char *expected)
{
    if (strcmp(actual, expected) != 0) {
        printf("%s:\n---\n%s---\nexpected\n---\n%s---\n", what, actual, expected);
        ++failures;
    }
}

static void expect_default(const char *when)
{
    struct streams seen;
    char what[64];
    if (run_calls(&seen) != 0) {
        printf("%s: cannot capture the streams\n", when);
        ++failures;
        return;
    }
    snprintf(what, sizeof what, "%s, standard output", when);
    expect(what, seen.out, "Chipinfo pointer error!\n");
    snprintf(what, sizeof what, "%s, standard error", when);
    expect(what, seen.err, "Please input datafile\nopen output imager: Bad address\n");
}

int main(void)
{
    struct streams seen;
    struct collected log;

    expect_default("without a handler");

    memset(&log, 0, sizeof log);
    UPFW_set_message_handler(collect, &log);
    if (run_calls(&seen) != 0) return EXIT_FAILURE;
    expect("with a handler, standard output", seen.out, "");
    expect("with a handler, standard error", seen.err, "");
    expect("with a handler, the handler's messages", log.text,
           "[1]Chipinfo pointer error!\n[2]Please input datafile\n[2]open output imager: Bad address\n");
    if (seen.errno_after != EFAULT) {
        printf("with a handler, errno after the report is %d, expected EFAULT\n", seen.errno_after);
        ++failures;
    }

    UPFW_set_message_handler(discard, NULL);
    if (run_calls(&seen) != 0) return EXIT_FAILURE;
    expect("silenced, standard output", seen.out, "");
    expect("silenced, standard error", seen.err, "");

    UPFW_set_message_handler(NULL, NULL);
    expect_default("after the handler was removed");

    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

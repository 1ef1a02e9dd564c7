/*
 * A program of the kind that uses the installed library on the device: it is
 * built against the installed header and library only (through pkg-config or
 * CMake's find_package), as plain C.
 *
 *   library_client [NAME | NAME=VALUE]...
 *
 * Prints the CRC-32 and MD5 of "123456789" and two entries of the exported
 * tables, then loads the environment. When that works, each NAME argument is
 * looked up ("NAME=value" or "NAME absent") and each NAME=VALUE argument is
 * stored ("qv_setenv NAME 0"), in order, and the environment is released.
 * Exits 0 when it ran to the end (whether or not the environment loaded).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <upfw.h>

static int handle_argument(char *arg) {
    char *equals = strchr(arg, '=');
    if (equals != NULL) {
        *equals = '\0';
        printf("qv_setenv %s %d\n", arg, qv_setenv(arg, equals + 1));
        return 0;
    }
    const char *value = qv_getenv(arg);
    if (value != NULL) {
        printf("%s=%s\n", arg, value);
    } else {
        printf("%s absent\n", arg);
    }
    return 0;
}

int main(int argc, char *argv[]) {
    static const char check[] = "123456789";
    unsigned char digest[16];
    int i;

    printf("crc32 %08lx\n", (unsigned long)crc32(0, (const uint8_t *)check, (uint32_t)strlen(check)));
    md5((const unsigned char *)check, (int)strlen(check), digest);
    printf("md5 ");
    for (i = 0; i < 16; ++i) printf("%02x", digest[i]);
    printf("\n");
    printf("crc32_tab[1] %08lx\n", (unsigned long)crc32_tab[1]);
    printf("g_part_str[%d] %s\n", UPFW_PART_COUNT, g_part_str[UPFW_PART_COUNT]);

    /* Keep the order of stdout and stderr lines for whoever reads both. */
    fflush(stdout);
    int loaded = qv_env_init();
    printf("qv_env_init %d\n", loaded);
    if (loaded == 0) {
        for (i = 1; i < argc; ++i) handle_argument(argv[i]);
        printf("qv_env_deinit %d\n", qv_env_deinit());
    }
    return EXIT_SUCCESS;
}

/*
 * <zlib.h> before upfw.h: both declare crc32, and a C program on the device
 * may well use both libraries. The declarations must agree to the type.
 */
#include <zlib.h>

#include "upfw.h"

_Static_assert(_Generic(&crc32, uLong (*)(uLong, const Bytef *, uInt): 1, default: 0),
               "upfw.h and zlib.h declare the same crc32");

int main(void)
{
    return 0;
}

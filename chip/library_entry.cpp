// Entry points for the device's other programs: stable names over the EEPROM
// access. The environment's (qv_env_init, qv_getenv, ...) are in
// env/library_entry.cpp.
#include "upfw.h"

extern "C" int qv_dm2016_open(void) { return dm2016_open(); }

extern "C" int qv_dm2016_close(int fd) { return dm2016_close(fd); }

extern "C" int qv_dm2016_eeprom_read(int fd, unsigned int start, unsigned int length, unsigned char* buf) {
    return dm2016_eeprom_read(fd, start, length, buf);
}

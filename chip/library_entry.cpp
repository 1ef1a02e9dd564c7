// Entry points for the device's other programs. They are stable names over
// the store and the EEPROM access; only qv_setenv narrows its result, so that
// callers see one failure value whatever the store reports.
#include "upfw.h"

extern "C" int qv_dm2016_open(void) { return dm2016_open(); }

extern "C" int qv_dm2016_close(int fd) { return dm2016_close(fd); }

extern "C" int qv_dm2016_eeprom_read(int fd, unsigned int start, unsigned int length, unsigned char* buf) {
    return dm2016_eeprom_read(fd, start, length, buf);
}

extern "C" int qv_env_init(void) { return env_init(); }

extern "C" int qv_env_deinit(void) { return env_deinit(); }

extern "C" char* qv_getenv(const char* name) { return hs_getenv(name); }

extern "C" int qv_setenv(const char* name, const char* value) { return hs_setenv(name, value) == 0 ? 0 : -1; }

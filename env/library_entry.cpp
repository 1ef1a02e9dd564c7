// The environment's entry points for the device's other programs under the
// names of its chip library (qv_*): stable names over the store. Only
// qv_setenv narrows its result, so that callers see one failure value
// whatever the store reports. They live here, beside the store, so that
// chip/ (whose qv_ forwarders reach only the EEPROM) calls nothing of env/.
#include "upfw.h"

extern "C" int qv_env_init(void) { return env_init(); }

extern "C" int qv_env_deinit(void) { return env_deinit(); }

extern "C" char* qv_getenv(const char* name) { return hs_getenv(name); }

extern "C" int qv_setenv(const char* name, const char* value) { return hs_setenv(name, value) == 0 ? 0 : -1; }

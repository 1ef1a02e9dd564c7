// The device identity string: stored in the environment, recovered from the
// identity EEPROM when the environment lost it. It lives above both: the
// environment's store (env/) and the EEPROM (chip/) are folders below.
#include <cstring>
#include <string_view>

#include "chip/dm2016.h"
#include "common/report.h"
#include "env/env_store.h"
#include "env/env_vars.h"
#include "platform/platform.h"
#include "upfw.h"

namespace {

// Fills all 32 bytes: a shorter identity is padded with NULs, a full-length
// one is left without a terminator (callers know the fixed length).
void copy_identity(char* dst, const char* text) {
    const std::size_t length = strnlen(text, upfw::kChipinfoLength);
    std::memcpy(dst, text, length);
    std::memset(dst + length, 0, upfw::kChipinfoLength - length);
}

}  // namespace

extern "C" int qvchip_write(const char* text) {
    if (text == nullptr) return -1;
    upfw::EnvStore& env = upfw::process_env();
    if (upfw::env_set(env, upfw::kChipinfoVariable, std::string_view(text), false) != 0) return -1;
    const char* stored = upfw::env_get(env, upfw::kChipinfoVariable);
    if (stored == nullptr || std::strcmp(stored, text) != 0) return -1;
    return 0;
}

extern "C" int qvchip_read(char* dst) {
    if (dst == nullptr) {
        upfw::say_out("Chipinfo pointer error!\n");
        return -1;
    }
    if (const char* stored = upfw::env_get(upfw::process_env(), upfw::kChipinfoVariable)) {
        copy_identity(dst, stored);
        return 0;
    }

    // One spare zero byte keeps the text terminated whatever the chip holds.
    char eeprom_text[upfw::kChipinfoLength + 1] = {};
    bool recovered = false;
    {
        upfw::sys::Fd bus(dm2016_open());
        // Descriptor 0 does not count as an opened bus; it is still closed.
        if (bus.get() > 0) {
            recovered = dm2016_eeprom_read(bus.get(), 0, upfw::kChipinfoLength,
                                           reinterpret_cast<unsigned char*>(eeprom_text)) == 0;
        }
    }

    if (!recovered) {
        std::memcpy(dst, upfw::kDefaultChipinfo, upfw::kChipinfoLength);
        upfw::say_out("There is no Chipinfo in the env. Use default Chipinfo.\n");
        return 0;
    }
    if (qvchip_write(eeprom_text) != 0) {
        upfw::say_out("Write Chipinfo error.\n");
        return 0;
    }
    upfw::say_out("Recover form dm2016.\n");
    copy_identity(dst, eeprom_text);
    return 0;
}

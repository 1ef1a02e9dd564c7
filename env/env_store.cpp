#include "env/env_store.h"

#include <algorithm>

#include "common/report.h"
#include "common/outcome.h"
#include "env/env_copy.h"
#include "env/env_failure.h"
#include "upfw.h"

namespace upfw {

namespace {

Outcome<EnvironmentImage> allocate_copy(const EnvDevice& device) {
    auto image = EnvironmentImage::allocate(device.size);
    if (!image) return env_failure("Not enough memory for environment (%ld bytes)\n", static_cast<long>(device.size));
    return std::move(*image);
}

}  // namespace

std::size_t env_choose_copy(bool good0, std::uint8_t flag0, bool good1, std::uint8_t flag1) {
    if (good0 != good1) return good0 ? 0 : 1;
    if (!good0) return 0;
    // A save leaves the other copy one step behind the current one, so a
    // copy at 0 facing one at 255 is the newer, wrapped one.
    if (flag0 == 255 && flag1 == 0) return 1;
    if (flag1 == 255 && flag0 == 0) return 0;
    return flag0 >= flag1 ? 0 : 1;
}

Verdict EnvStore::init() {
    // A new load replaces the old image whatever its outcome: after a
    // failure the store is not loaded, never half the old and half the new.
    release();
    if (Verdict setup = env_setup_devices(devices_); setup.refused()) return setup;
    return load();
}

Verdict EnvStore::load() {
    release();

    auto copy0 = allocate_copy(devices_[0]);
    if (!copy0) return copy0.failure();
    if (Verdict read = env_load_copy(devices_, 0, *copy0); read.refused()) return read;
    const bool good0 = copy0->crc_matches();

    auto copy1 = allocate_copy(devices_[1]);
    if (!copy1) return copy1.failure();
    if (Verdict read = env_load_copy(devices_, 1, *copy1); read.refused()) return read;

    const std::uint8_t type = devices_[0].flash_type;
    if (type != devices_[1].flash_type || (type != kFlashNor && type != kFlashNand)) {
        return env_failure("Incompatible flash types!\n");
    }
    const bool good1 = copy1->crc_matches();

    current_ = env_choose_copy(good0, copy0->flag(), good1, copy1->flag());
    if (!good0 && !good1) {
        // Only the text is replaced: the stale CRC and flag stay until the
        // next save seals the image anew. Nothing is written now.
        say_err("Warning: Bad CRC, using default environment\n");
        std::copy(std::begin(env_default_text), std::end(env_default_text), copy0->text().begin());
    }
    image_ = std::move(current_ == 0 ? *copy0 : *copy1);
    return Verdict{};
}

Verdict EnvStore::save() {
    if (!image_) return Verdict{-1, "no environment loaded"};
    CopySave save = env_save_copies(devices_, current_, *image_);
    // The copy in use changes here only: to the other copy when it is the
    // one that holds the newest intact image.
    if (save.written == CopyWrite::OtherCopyOnly) current_ = 1 - current_;
    return std::move(save.failure);
}

EnvStore& process_env() {
    static EnvStore store;
    return store;
}

}  // namespace upfw

extern "C" {

int env_init(void) { return upfw::process_env().init().refused() ? -1 : 0; }

int env_deinit(void) {
    upfw::process_env().release();
    return 0;
}

}  // extern "C"

// The cache flush around each image write (exported for the device's
// programs as clean_memory_and_sync).
#include <fcntl.h>

#include <cerrno>
#include <string_view>

#include "common/io.h"
#include "common/report.h"
#include "platform/platform.h"
#include "update/cache_flush.h"
#include "upfw.h"

int upfw::flush_caches() {
    // Frees the page cache for the large image writes and makes sure that
    // nothing written before is still pending when the next step starts.
    // Done in-process: the shell's output went nowhere, and the kernel does
    // the same for a write of "3\n" as for the shell's echo.
    upfw::sys::Fd drop(upfw::sys::open("/proc/sys/vm/drop_caches", O_WRONLY));
    if (!drop.valid() || !upfw::write_all(drop.get(), std::string_view{"3\n"}, EIO).complete() ||
        drop.close() != 0) {
        upfw::say_err("clean memory error!\n");
        return -1;
    }
    upfw::sys::sync();
    return 0;
}

extern "C" UPFW_API int clean_memory_and_sync(void) { return upfw::flush_caches(); }

// Directory listings on the simulated device: directories exist only under
// the private root, so a listing is that of the host directory behind the
// path. The simulated device files (MTD devices, the I2C bus, /proc/mtd)
// are not directories, and listing "/dev" does not show them.
#include <cerrno>

#include "platform/host_directory.h"
#include "platform/sim/sim_state.h"

namespace upfw::sim {

int SimDevice::list_directory(const char* path, std::vector<std::string>& names) {
    State& s = *state_;
    names.clear();
    if (!path) {
        errno = EFAULT;
        return -1;
    }
    if (!s.gate(Op::ListDirectory, path)) return -1;
    if (*path == '\0') {
        errno = ENOENT;
        return -1;
    }
    const std::string host = s.host_path(path);
    const std::string normal = host.substr(s.root.size());
    if (s.mtd_number(normal) >= 0 || normal == "/dev/i2c-0" || normal == "/proc/mtd") {
        errno = ENOTDIR;
        return -1;
    }
    return sys::list_host_directory(host.c_str(), names);
}

}  // namespace upfw::sim

// The simulated device put together: the private root directory, the shared
// memory that outlives fork(), and installing itself as the backend. The
// parts live in their own files: sim_flash.cpp (MTD devices), sim_files.cpp
// (paths under the root), sim_descriptors.cpp (the descriptor table),
// sim_shell.cpp (commands), sim_i2c.cpp (the I2C bus), sim_clock.cpp (time
// and sleeps) and sim_power.cpp (faults and power cuts).
#include "platform/sim/sim_device.h"

#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "platform/memory.h"
#include "platform/sim/sim_state.h"

namespace upfw::sim {

namespace fs = std::filesystem;

void* map_shared(std::size_t length) {
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("SimDevice: cannot map shared memory");
    return p;
}

SimDevice::SimDevice() : SimDevice("/tmp") {}

SimDevice::SimDevice(std::string_view parent) : state_(std::make_unique<State>()) {
    State& s = *state_;
    std::string templ = std::string(parent) + "/upfw-sim-XXXXXX";
    if (!::mkdtemp(templ.data())) throw std::runtime_error("SimDevice: cannot create the root directory");
    s.root = templ;
    s.owner = ::getpid();
    s.shared = static_cast<Shared*>(map_shared(sizeof(Shared)));
    s.shared->powered = 1;
    s.time = SimDevice::kDefaultTime;
    for (const char* dir : {"/dev/shm", "/mnt/nand", "/mnt/nand2", "/opt/app/bin", "/proc/sys/vm", "/tmp"}) {
        make_dir(dir);
    }
    write_file("/proc/sys/vm/drop_caches", std::string_view{});
    previous_ = sys::install(this);
    previous_refusal_ = sys::install_allocation_refusal(&SimDevice::allocation_refused);
}

SimDevice::~SimDevice() {
    (void)sys::install_allocation_refusal(previous_refusal_);
    sys::install(previous_);
    State& s = *state_;
    for (auto& [fd, f] : s.files) {
        if (f.real_fd >= 0) ::close(f.real_fd);
    }
    s.files.clear();
    // A forked child that leaves through exit() must not take the parent's
    // root away.
    if (::getpid() == s.owner) {
        std::error_code ec;
        fs::remove_all(s.root, ec);
    }
    for (auto& [number, dev] : s.mtds) ::munmap(dev.bytes, dev.map_length);
    ::munmap(s.shared, sizeof(Shared));
}

}  // namespace upfw::sim

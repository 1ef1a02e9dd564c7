#include "bootcfg/running_bank.h"

#include <cstddef>
#include <vector>

#include "bootcfg/bank_rules.h"
#include "bootcfg/kernel_cmdline.h"
#include "bootcfg/kernel_file.h"
#include "bootcfg/partition_table.h"
#include "bootcfg/proc_mtd.h"
#include "bootcfg/root_device.h"
#include "common/report.h"
#include "platform/platform.h"
#include "upfw_records.h"

namespace upfw {
namespace {

// Bounds of the kernel's files: far above what a device has (a command line
// of at most a few KiB, a handful of mounts and partitions), so that only a
// hostile or broken file is cut off, and then not read at all.
constexpr std::size_t kNumberFileMax = 64;
constexpr std::size_t kCmdlineMax = 64 * 1024;
constexpr std::size_t kMountinfoMax = 256 * 1024;
constexpr std::size_t kProcMtdMax = 64 * 1024;

// A bank found in several places: one bank, none, or both.
void add_bank(int& found, int bank) {
    if (bank == 0 || found == bank) return;
    found = found == 0 ? bank : kBothBanks;
}

// The kernel's own files, each read once.
class KernelState {
public:
    KernelState() = default;
    // With the MTD list the caller read already.
    explicit KernelState(std::optional<std::string_view> proc_mtd) {
        if (proc_mtd) proc_mtd_ = std::string(*proc_mtd);
    }

    // The bank of MTD device `mtd`, by its name in /proc/mtd.
    int bank_of_mtd(int mtd) {
        if (!proc_mtd_) proc_mtd_ = read_kernel_file(kProcMtdPath, kProcMtdMax).value_or("");
        const auto name = partition_name_of(*proc_mtd_, mtd);
        return name ? bank_of_partition(*name) : 0;
    }

    // The UBI devices there are ("ubiN" in UBI's class; its volumes are
    // "ubiN_M"), by number.
    static std::vector<int> ubi_devices() {
        std::vector<std::string> names;
        std::vector<int> devices;
        if (sys::list_directory(kUbiClass, names) != 0) return devices;
        for (const std::string& name : names) {
            const std::string_view number = std::string_view(name).substr(name.starts_with("ubi") ? 3 : 0);
            const bool digits = number.size() < name.size() && !number.empty() &&
                                number.find_first_not_of("0123456789") == std::string_view::npos;
            if (const auto ubi = digits ? small_number(number) : std::nullopt) devices.push_back(*ubi);
        }
        return devices;
    }
    // The MTD device UBI device `ubi` is attached to.
    static std::optional<int> ubi_mtd(int ubi) {
        const auto text = read_kernel_file((ubi_dir(ubi) + "/mtd_num").c_str(), kNumberFileMax);
        return text ? small_number(*text) : std::nullopt;
    }

    // The bank of a root device, or 0.
    int bank_of_root(const RootDevice& root) {
        if (root.kind == RootDevice::Kind::Mtd) return bank_of_mtd(root.number);
        const auto mtd = ubi_mtd(root.number);
        return mtd ? bank_of_mtd(*mtd) : 0;
    }

private:
    static constexpr const char* kUbiClass = "/sys/class/ubi";
    static std::string ubi_dir(int ubi) { return std::string(kUbiClass) + "/ubi" + std::to_string(ubi); }

    std::optional<std::string> proc_mtd_;
};

// 1. The banks of the devices UBI is attached to.
int bank_of_ubi_attachments(KernelState& kernel) {
    int found = 0;
    for (const int ubi : KernelState::ubi_devices()) {
        if (const auto mtd = KernelState::ubi_mtd(ubi)) add_bank(found, kernel.bank_of_mtd(*mtd));
    }
    return found;
}

// 2. The bank of the mounted root.
int bank_of_mounted_root(KernelState& kernel) {
    const auto mountinfo = read_kernel_file("/proc/self/mountinfo", kMountinfoMax);
    if (!mountinfo) return 0;
    const auto root = mounted_root_device(*mountinfo);
    return root ? kernel.bank_of_root(*root) : 0;
}

// The bank of the device a ubi.mtd= value attaches: its first field is a
// partition name, an MTD number or an MTD character device.
int bank_of_ubi_mtd_value(KernelState& kernel, std::string_view value) {
    const std::string_view device = value.substr(0, value.find(','));
    std::string_view number = device;
    if (number.starts_with("/dev/mtd")) number.remove_prefix(8);
    const bool digits = !number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos;
    if (const auto mtd = digits ? small_number(number) : std::nullopt) return kernel.bank_of_mtd(*mtd);
    return bank_of_partition(device);
}

// 3. The bank the command line asks for.
int bank_of_command_line(KernelState& kernel) {
    const auto cmdline = read_kernel_file("/proc/cmdline", kCmdlineMax);
    if (!cmdline) return 0;
    int ubi = 0;
    if (const auto root = kernel_param(*cmdline, "root")) {
        const auto device = root_device_of(*root);
        if (device && device->kind == RootDevice::Kind::Mtd) return kernel.bank_of_mtd(device->number);
        if (device) ubi = device->number;
    }
    const std::vector<std::string> attached = kernel_param_values(*cmdline, "ubi.mtd");
    int found = 0;
    for (const std::string& value : attached) add_bank(found, bank_of_ubi_mtd_value(kernel, value));
    if (found != kBothBanks) return found;
    // Both banks attached: the one that holds the root's UBI device.
    const auto index = static_cast<std::size_t>(ubi);
    return index < attached.size() ? bank_of_ubi_mtd_value(kernel, attached[index]) : 0;
}

}  // namespace

int bank_of_partition(std::string_view partition) {
    for (int bank = 1; bank <= 2; ++bank) {
        for (BankImage image : {BankImage::Kernel, BankImage::Filesys}) {
            if (partition == partition_name(bank_partition(image, bank))) return bank;
        }
    }
    return 0;
}

int running_bank(std::optional<std::string_view> proc_mtd) {
    KernelState kernel(proc_mtd);
    // UBI attached to both banks (one of them opened by hand, say): the
    // mounted root decides.
    if (const int bank = bank_of_ubi_attachments(kernel); bank != 0 && bank != kBothBanks) return bank;
    if (const int bank = bank_of_mounted_root(kernel); bank != 0) return bank;
    return bank_of_command_line(kernel);
}

std::optional<std::string> running_bank_refusal(int target, int running) {
    if (running == 0 || running != target) return std::nullopt;
    return "bank " + std::to_string(running) + " is running; restart into the new bank first";
}

}  // namespace upfw

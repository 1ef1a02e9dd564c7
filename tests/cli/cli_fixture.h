// Runs the update program's real entry point in its own process against the
// simulated device, the way the device's application starts it.
#pragma once

#include <getopt.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cli/run_sequence.h"
#include "package/package_builder.h"
#include "support/capture.h"
#include "support/child.h"
#include "support/sim_fixture.h"

namespace upfw::test {

// The standard layout's last flash device.
inline constexpr int kLastMtd = 9;

// Where the device's application leaves a downloaded package.
inline constexpr const char* kPackage = "/dev/shm/updateFM.bin";

// `n` bytes that differ from image to image by `seed`.
inline std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 9));
    return v;
}

// A device booting bank 1, with partition records for the boot loader and
// the logo and a boot state to toggle.
inline const EnvVars kBank1Env = {
    {"bootargs", "mem=256M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw rootfstype=ubifs"},
    {"bootcmd", "nand read 0x82000000 ker1 0x400000; bootm 0x82000000"},
    {"bootState", "None"},
    {"uboot", "name:uboot\tver:0x49010009\tsize:65536\tdate:0x07e70101 "},
    {"logo", "name:logo\tver:0x49010001\tsize:2048\tdate:0x07e70101 "},
};

class CliTest : public SimTest {
protected:
    CliTest() {
        sim.make_dir("/mnt/nand");
        sim.make_dir("/dev/shm");
        sim.set_model_line("QVR5016 test device");
        // Both banks hold a kernel (a uImage header's magic at the start of
        // ker1 and ker2): which bank may be booted is up to the records.
        const std::uint8_t kernel[] = {0x27, 0x05, 0x19, 0x56};
        sim.program(3, 0, kernel);
        sim.program(4, 0, kernel);
    }

    ChildResult run_update(const std::vector<std::string>& args) { return run_update_guarded(args, 0); }

    // run_update for inputs that once hung the program: a child still
    // running after `seconds` (0: no limit) is ended by SIGALRM (status
    // 142), so a regression fails the test instead of hanging it.
    ChildResult run_update_guarded(const std::vector<std::string>& args, unsigned seconds = 60) {
        return run_in_child([&args, seconds]() -> int {
            if (seconds != 0) ::alarm(seconds);
            std::vector<std::string> words{"update"};
            words.insert(words.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            optind = 0;  // a fresh process starts the option scan anew
            upfw::update_main(static_cast<int>(words.size()), argv.data());
        });
    }

    // Builds kPackage from one image per slot (an empty one: no image).
    void build_package_of(const std::array<std::vector<std::uint8_t>, 7>& images) {
        std::array<std::string, 7> paths;
        std::array<std::string_view, 7> inputs;
        sim.make_dir("/build");
        for (std::size_t i = 0; i < images.size(); ++i) {
            if (images[i].empty()) continue;
            paths[i] = "/build/slot" + std::to_string(i);
            sim.write_file(paths[i], images[i]);
            inputs[i] = paths[i];
        }
        const Output o = capture([&] { ASSERT_EQ(build_package(inputs, kPackage), 0); });
        (void)o;
    }

    // Every flash device's bytes, the environment's included.
    std::map<int, std::vector<std::uint8_t>> snapshot_flash() {
        std::map<int, std::vector<std::uint8_t>> all;
        for (int mtd = 0; mtd <= kLastMtd; ++mtd) {
            auto bytes = sim.flash(mtd);
            all[mtd].assign(bytes.begin(), bytes.end());
        }
        return all;
    }

    std::string log_text() {
        auto bytes = sim.read_file("/mnt/nand/upfw.log");
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<no log>");
    }

    // A variable as both environment copies hold it (they must agree).
    std::string env(const std::string& name) {
        auto a = env_value(0, name);
        auto b = env_value(1, name);
        EXPECT_EQ(a, b) << "copies disagree on " << name;
        return a.value_or("<absent>");
    }
};

// The help text, byte for byte.
inline const std::string kHelp =
    "Usage:\n  update [OPTION] upfw_file \n  Writes to the specified MTD device.\n\n"
    "   --help\tdisplay this help and exit\n"
    "   --version\toutput version information and exit\n"
    "   --show\tShow Vantorell AMBOOT information \n"
    "-u --upfw\tUpdate Vantorell upgrade images\n"
    "-a --analysis\tAnalysis Vantorell upgrade images\n"
    "-e --oem\tAnalysis Vantorell upgrade OEM images\n"
    "-l --list\tList upgrade image information\n"
    "-B --bootState [state]\tset boot state\n"
    "-S --system [id]\tSwitch Vantorell System\n"
    "-N --sn [sn]\tUpdate Vantorell AMBOOT SN \n"
    "-C --cmdline [str]\tUpdate Vantorell AMBOOT cmdline \n"
    "-D --delay [digit]\tUpdate Vantorell AMBOOT bootdelay \n"
    "   --auto_boot [digit]\tUpdate Vantorell AMBOOT load linux from nandflash or no \n"
    "   --auto_dl [digit]\tUpdate Vantorell AMBOOT load linux from network or no \n"
    "   --pri_addr [hex]\tUpdate Vantorell AMBOOT pri_addr \n"
    "   --pri_file [str]\tUpdate Vantorell updated file name(32bytes) \n"
    "   --serverip [ip]\tUpdate Vantorell AMBOOT tftpd server ip \n"
    "-E --eth0_mac [MAC]\tUpdate Vantorell AMBOOT eth0 MAC \n"
    "   --eth0_ip [ip]\tUpdate Vantorell AMBOOT eth0 lan ip \n"
    "   --eth0_mask [ip]\tUpdate Vantorell AMBOOT eth0 lan mask \n"
    "   --eth0_gw [ip]\tUpdate Vantorell AMBOOT eth0 lan gw \n"
    "   --uboot_ver [ver]\tset uboot version , eg: xx.xx.xx.xx\n"
    "-W --wifi0_mac [MAC]\tUpdate Vantorell AMBOOT wifi0 MAC \n"
    "   --wifi0_ip [ip]\tUpdate Vantorell AMBOOT wifi0 ip \n"
    "   --wifi0_mask [ip]\tUpdate Vantorell AMBOOT wifi0 mask\n"
    "   --wifi0_gw [ip]\tUpdate Vantorell AMBOOT wifi0 gw \n"
    "\n";

}  // namespace upfw::test

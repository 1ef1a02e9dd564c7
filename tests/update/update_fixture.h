// The simulated recorder prepared for updates: the usual flash layout, a
// boot environment naming bank 1, bank 1 holding the images its records
// describe, and a way to lay an upgrade package into the device's files.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "package/package_header.h"
#include "support/capture.h"
#include "support/signing_cases.h"
#include "support/sim_fixture.h"
#include "upfw.h"

namespace upfw::test {

// Flash devices of the usual layout, by partition.
enum Mtd : int { kUboot = 0, kEnv = 1, kLogo = 2, kKer1 = 3, kKer2 = 4, kFs1 = 5, kFs2 = 6, kCfg = 7 };

namespace {
// Table rows print as their titles in test names and failure reports.
template <typename Row>
    requires requires(const Row& row) { row.title; }
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.title;
}
}  // namespace

inline constexpr const char* kPackagePath = "/dev/shm/updateFM.bin";
inline constexpr std::uint32_t kPage = 2048;
inline constexpr std::uint32_t kBlock = 0x10000;
inline constexpr std::uint32_t kDate = 0x07E80111;

// Recognisable image contents: no two images and no two pages alike.
inline std::vector<std::uint8_t> pattern(std::size_t length, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 31 + i / kPage * 7 + seed * 101 + 1) & 0xFF);
    }
    return bytes;
}

struct SlotImage {
    std::vector<std::uint8_t> bytes;
    std::uint32_t version = 0;
    std::uint32_t flag = 0;
    std::uint32_t load_addr = 0;
    std::uint32_t date = kDate;
};

using Slots = std::array<std::optional<SlotImage>, UPFW_SLOT_COUNT>;

// A package file: the header, then the images back to back, each entry
// named after its slot and carrying its image's CRC.
struct Package {
    PackageHeader header{};
    std::vector<std::uint8_t> bytes;
};

inline Package make_package(const Slots& slots) {
    Package package;
    std::vector<std::uint8_t> data;
    std::uint32_t offset = UPFW_HEADER_SIZE;
    for (std::size_t slot = 0; slot < slots.size(); ++slot) {
        if (!slots[slot]) continue;
        const SlotImage& image = *slots[slot];
        PackageEntry& entry = package.header.entries[slot];
        entry.offset = offset;
        entry.size = static_cast<std::uint32_t>(image.bytes.size());
        entry.version = image.version;
        entry.load_addr = image.load_addr;
        entry.flag = image.flag;
        entry.date = image.date;
        std::snprintf(entry.name, sizeof entry.name, "%s", img_name[slot]);
        entry.crc = reference_crc32(image.bytes);
        data.insert(data.end(), image.bytes.begin(), image.bytes.end());
        offset += entry.size;
    }
    package.bytes.resize(UPFW_HEADER_SIZE);
    encode_package_header(package.header, std::span<std::uint8_t, UPFW_HEADER_SIZE>(package.bytes.data(), UPFW_HEADER_SIZE));
    package.bytes.insert(package.bytes.end(), data.begin(), data.end());
    return package;
}

inline std::string record_text(const std::string& name, std::uint32_t version, std::uint32_t size, std::uint32_t date) {
    char text[128];
    std::snprintf(text, sizeof text, "name:%s\tver:0x%08x\tsize:%u\tdate:0x%08x ", name.c_str(), version, size, date);
    return text;
}

// What verification prints for each present entry.
inline std::string verify_lines(const PackageHeader& header) {
    std::string text;
    char line[128];
    for (const PackageEntry& e : header.entries) {
        if (e.name[0] == '\0' || e.offset == 0 || e.size == 0) continue;
        std::snprintf(line, sizeof line, "%s: \n", e.name);
        text += line;
        std::snprintf(line, sizeof line, "offset  = 0x%08X\nsize    = 0x%08X (%d K)\naddr    = 0x%08X\n", e.offset, e.size,
                      static_cast<int>(e.size >> 10), e.load_addr);
        text += line;
        std::snprintf(line, sizeof line, "flag    = 0x%08X\ndate    = %d/%d/%d\ncrc32   = 0x%08X\n", e.flag,
                      static_cast<int>(e.date >> 16), static_cast<int>((e.date >> 8) & 0xFF),
                      static_cast<int>(e.date & 0xFF), e.crc);
        text += line;
        std::snprintf(line, sizeof line, "version = %d.%d.%d.%d\n", static_cast<int>(e.version >> 24),
                      static_cast<int>((e.version >> 16) & 0xFF), static_cast<int>((e.version >> 8) & 0xFF),
                      static_cast<int>(e.version & 0xFF));
        text += line;
    }
    return text;
}

// What the update prints before handing a target to its writer.
inline std::string target_lines(const std::string& part, const std::string& dev, const PackageEntry& e) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "Update %s partition:\ndev \t    = %s\noffset   = 0x%08X\nsize\t    = 0x%08X (%d K)\naddr\t    = "
                  "0x%08X\nflag\t    = 0x%08X\ndate\t    = %d/%d/%d\nversion = %d.%d.%d.%d\n",
                  part.c_str(), dev.c_str(), e.offset, e.size, static_cast<int>(e.size >> 10), e.load_addr, e.flag,
                  static_cast<int>(e.date >> 16), static_cast<int>((e.date >> 8) & 0xFF),
                  static_cast<int>(e.date & 0xFF), static_cast<int>(e.version >> 24),
                  static_cast<int>((e.version >> 16) & 0xFF), static_cast<int>((e.version >> 8) & 0xFF),
                  static_cast<int>(e.version & 0xFF));
    return text;
}

// What the NAND writer prints after a complete write.
inline std::string nand_done_lines(std::span<const std::uint8_t> image) {
    char text[96];
    std::snprintf(text, sizeof text, "image_length = 0x%08x\nimage_crc = 0x%08x\n", static_cast<unsigned>(image.size()),
                  reference_crc32(image));
    return text;
}

class UpdateTest : public SimTest {
protected:
    static constexpr const char* kBootargsFs1 = "mem=256M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw rootfstype=ubifs";
    static constexpr const char* kBootcmdKer1 = "nand read 0x82000000 ker1 0x300000; bootm 0x82000000";
    static constexpr std::uint32_t kUbootVersion = 0x49010009;  // 73.1.0.9
    static constexpr std::uint32_t kLogoVersion = 0x49010002;   // 73.1.0.2
    static constexpr std::uint32_t kOldKernelVersion = 0x49010004;
    static constexpr std::uint32_t kOldFsVersion = 0x49090012;
    static constexpr std::uint32_t kOldDate = 0x07E70A05;

    // The images bank 1 holds before the update.
    std::vector<std::uint8_t> old_kernel = pattern(2 * kPage + 17, 40);
    std::vector<std::uint8_t> old_fs = pattern(4 * kPage, 41);
    std::vector<std::uint8_t> old_uboot = pattern(3000, 42);
    std::vector<std::uint8_t> old_logo = pattern(kPage, 43);

    EnvVars standard_env(const std::string& bootargs = kBootargsFs1, const std::string& bootcmd = kBootcmdKer1) {
        return {
            {"bootdelay", "1"},
            {"bootargs", bootargs},
            {"bootcmd", bootcmd},
            {"uboot", record_text("uboot", kUbootVersion, static_cast<std::uint32_t>(old_uboot.size()), kOldDate)},
            {"logo", record_text("logo", kLogoVersion, static_cast<std::uint32_t>(old_logo.size()), kOldDate)},
            {"ker1", record_text("ker1", kOldKernelVersion, static_cast<std::uint32_t>(old_kernel.size()), kOldDate)},
            {"fs1", record_text("fs1", kOldFsVersion, static_cast<std::uint32_t>(old_fs.size()), kOldDate)},
        };
    }

    // The device as it left the factory or its last update: bank 1 with its
    // images, the boot loader and the logo, the environment naming them.
    void install_device(const EnvVars& vars) {
        write_env(vars);
        sim.program(kUboot, 0, old_uboot);
        sim.program(kLogo, 0, padded(old_logo));
        sim.program(kKer1, 0, padded(old_kernel));
        sim.program(kFs1, 0, padded(old_fs));
        load_env();
    }

    void load_env() {
        env_deinit();
        ASSERT_EQ(env_init(), 0);
    }

    void TearDown() override { env_deinit(); }

    void lay_package(const Package& package) { sim.write_file(kPackagePath, package.bytes); }

    // Every flash device as it is now, to tell what a step changed.
    std::map<int, std::vector<std::uint8_t>> snapshot_flash() {
        std::map<int, std::vector<std::uint8_t>> all;
        for (int mtd = 0; mtd <= 9; ++mtd) {
            if (mtd == kEnv) continue;
            auto bytes = sim.flash(mtd);
            all[mtd].assign(bytes.begin(), bytes.end());
        }
        return all;
    }

    // The environment as a fresh boot loads it: the variables the update
    // engine reads or writes.
    std::map<std::string, std::string> boot_view() {
        env_deinit();
        std::map<std::string, std::string> view;
        if (env_init() != 0) return view;
        for (const char* name : {"bootargs", "bootcmd", "uboot", "env", "logo", "ker1", "ker2", "fs1", "fs2", "cfg", "oem", "rsd"}) {
            if (const char* value = hs_getenv(name)) view[name] = value;
        }
        return view;
    }

    static std::vector<std::uint8_t> padded(std::vector<std::uint8_t> bytes) {
        bytes.resize((bytes.size() + kPage - 1) / kPage * kPage, 0xFF);
        return bytes;
    }

    // Whether `mtd` starts with `image` and is erased after it up to the end
    // of its last page.
    ::testing::AssertionResult holds_image(int mtd, std::span<const std::uint8_t> image) {
        auto flash = sim.flash(mtd);
        if (flash.size() < image.size()) return ::testing::AssertionFailure() << "image larger than mtd" << mtd;
        for (std::size_t i = 0; i < image.size(); ++i) {
            if (flash[i] != image[i]) return ::testing::AssertionFailure() << "mtd" << mtd << " differs at " << i;
        }
        const std::size_t page_end = sim.geometry(mtd).writesize > 1 ? (image.size() + kPage - 1) / kPage * kPage : image.size();
        for (std::size_t i = image.size(); i < page_end; ++i) {
            if (flash[i] != 0xFF) return ::testing::AssertionFailure() << "mtd" << mtd << " fill not 0xFF at " << i;
        }
        return ::testing::AssertionSuccess();
    }
};

}  // namespace upfw::test

// Writes the seed inputs of every fuzz target into DIR/<target>/: small
// valid inputs, the package one made by the library's own builder. The
// committed fuzz/corpus/ is this program's output:
//   build/fuzz/fuzz/make_corpus fuzz/corpus
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "package/package_builder.h"
#include "signed_package.h"

namespace {

namespace fs = std::filesystem;

// Creates DIR/target before opening the stream, since the stream can't open a file in a missing
// directory; writes in binary so embedded NULs and bytes above 0x7F survive.
void save(const fs::path& dir, std::string_view target, std::string_view name, std::string_view bytes) {
    fs::create_directories(dir / target);
    std::ofstream(dir / target / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Copies the bytes one char per byte into a string.
std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A package with a file system and an updater command, 6 KiB.
std::string small_package() {
    // The package is built on the simulated device, so the paths below name its files, not the
    // host's.
    upfw::sim::SimDevice& sim = upfw::fuzz::device();
    sim.write_file("/tmp/fs.img", std::string(300, 'F'));
    sim.write_file("/tmp/update", std::string("#!/bin/sh\necho update\n"));
    // An empty path leaves its slot without an image: only slots 2 and 3 get one here.
    const std::array<std::string_view, UPFW_SLOT_COUNT> inputs = {"", "", "/tmp/fs.img", "/tmp/update", "", "", ""};
    // A builder failure or an unreadable output both yield an empty string, which main treats as
    // failure.
    if (upfw::build_package(inputs, "/tmp/pkg.bin") != 0) return {};
    return text_of(sim.read_file("/tmp/pkg.bin").value_or(std::vector<std::uint8_t>{}));
}

}  // namespace

// Exits with 2 on a wrong argument count, 1 when a package can't be built, 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_corpus DIR\n", stderr);
        return 2;
    }
    const fs::path dir = argv[1];
    using namespace std::literals;

    const std::string package = small_package();
    if (package.empty()) {
        std::fputs("make_corpus: the package builder failed\n", stderr);
        return 1;
    }
    save(dir, "package", "two-images", package);
    // Exactly one header and no image bytes.
    save(dir, "package", "header-only", package.substr(0, UPFW_HEADER_SIZE));
    // The extract target takes its first byte as the mode: a NUL byte selects the updater command
    // only, and "\1" selects the first four slots.
    save(dir, "extract", "updater-only", std::string(1, 0) + package);
    save(dir, "extract", "first-slots", "\1" + package);

    // NUL-separated entries end with an empty one, so the text after that double NUL lies past the
    // list's end.
    const std::string vars = "bootargs=mem=128M root=/dev/mtdblock5 rootfstype=squashfs =fs1"s + '\0' +
                             "bootcmd=nand read 0x82000000 ker1; bootm" + '\0' +
                             "uboot=name:uboot\tver:0x49010000\tsize:524288\tdate:0x07e80111 " + '\0' +
                             "ver=U-Boot 2016.11 73.1.0.12" + '\0' + "serial#=NV123" + '\0' + '\0' + "\nnew value";
    save(dir, "env", "both-good", "\x03\x01\x00"s + vars);
    save(dir, "env", "copy1-newer", "\x03\x01\x02"s + vars + "\xff\xfe" + vars.substr(0, 60) + '\0' + '\0');
    save(dir, "env", "erased-filler", "\x07\x00\x00"s + vars);

    save(dir, "records", "record", "name:ker1\tver:0x49090013\tsize:1048576\tdate:0x07e80111 ");
    save(dir, "records", "version", "73.1.0.12 build");
    save(dir, "records", "bootargs", "mem=128M console=ttyAMA0 root=/dev/mtdblock6 rootfstype=squashfs =fs2 ker1");

    // The device's own list in its standard layout; the next seed keeps the names but renumbers
    // the devices.
    save(dir, "procmtd", "standard", upfw::fuzz::device().proc_mtd());
    save(dir, "procmtd", "renumbered", "dev:    size   erasesize  name\nmtd12: 00080000 00010000 \"uboot\"\n"
                                       "mtd13: 00020000 00010000 \"env\"\nmtd14: 00100000 00010000 \"ker1\"\n");

    // The signature files of the policy target's own signed package.
    const upfw::fuzz::SignedPackage signed_package = upfw::fuzz::make_signed_package("/tmp/signed.bin");
    if (signed_package.package.empty()) {
        std::fputs("make_corpus: the signed package was not built\n", stderr);
        return 1;
    }
    std::string crlf;
    // Turns each '\n' into "\r\n" and keeps every other character, seeding the parsers with CRLF
    // line ends.
    for (const char c : signed_package.signature) crlf += c == '\n' ? "\r\n" : std::string(1, c);
    save(dir, "minisign", "public-key", signed_package.public_key);
    save(dir, "minisign", "signature", signed_package.signature);
    save(dir, "minisign", "signature-crlf", crlf);
    save(dir, "signature", "valid", signed_package.signature);
    save(dir, "signature", "valid-crlf", crlf);
    // Drops the signature's last character.
    save(dir, "signature", "valid-no-final-newline", signed_package.signature.substr(0, signed_package.signature.size() - 1));

    // Each record is one byte choosing the option by its place in the option table, then its value
    // up to the next NUL: 0x11 to 0x14 are eth0_mac, eth0_ip, eth0_mask and eth0_gw.
    save(dir, "options", "network", "\x11" "00:11:22:33:44:55"s + '\0' + "\x12" "192.168.1.10" + '\0' +
                                        "\x13" "255.255.255.0" + '\0' + "\x14" "192.168.1.1");
    // Here 0x0b is delay, 0x07 bootState, 0x08 system and 0x0e pri_addr.
    save(dir, "options", "numbers", "\x0b" "0x10"s + '\0' + "\x07" "1" + '\0' + "\x08" "2" + '\0' + "\x0e" "0x82000000");
    // Here 0x09 is sn, 0x0a cmdline and 0x15 uboot_ver; 0xFF makes the value a package path word.
    save(dir, "options", "texts", "\x09" "NV123456"s + '\0' + "\x0a" "mem=96M root=/dev/mtdblock5" + '\0' +
                                      "\x15" "73.1.0.12" + '\0' + "\xff" "/dev/shm/updateFM.bin");
    save(dir, "json", "names", "ker1 fs2 \"quoted\" back\\slash\ttab\nline"s);
    save(dir, "json", "utf8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"s);
    // Malformed UTF-8 sequences, a NUL and DEL exercise the writer's escape paths.
    save(dir, "json", "broken-utf8", "\x80\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80\xe2\x82"s + '\0' + "\x7f"s);
    return 0;
}

// The signing situations the signature tests lay on the simulated device,
// and the reason line of each bad one: one table for every test of a
// refused signature, whichever entry point it drives.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <stdexcept>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../package/minisign_files.h"
#include "platform/sim/sim_device.h"

namespace upfw::test {

// Where a device keeps its trusted keys, and the package's signature file.
inline constexpr const char* kKeyDir = "/etc/upfw/keys";
inline constexpr const char* kSigPath = "/dev/shm/updateFM.bin.minisig";

enum class Signing { Good, Missing, Malformed, UnknownKey, OtherBytes, BrokenKeyFile, Fifo, KeyFileFifo, HighByteForSlash };

struct SigningCase {
    const char* title;
    Signing signing;
    const char* reason;  // the reason line, without its newline
};

inline const SigningCase kBadSignatures[] = {
    {.title = "missing",
     .signing = Signing::Missing,
     .reason = "/dev/shm/updateFM.bin.minisig: No such file or directory"},
    {.title = "malformed",
     .signing = Signing::Malformed,
     .reason = "/dev/shm/updateFM.bin.minisig: line 1: does not start with \"untrusted comment: \""},
    {.title = "unknown_key",
     .signing = Signing::UnknownKey,
     .reason = "/dev/shm/updateFM.bin.minisig: signed with key ID B2B2B2B2B2B2B2B2, which is not a trusted key in "
               "/etc/upfw/keys"},
    {.title = "other_bytes",
     .signing = Signing::OtherBytes,
     .reason = "/dev/shm/updateFM.bin: signature does not match key /etc/upfw/keys/a.pub (package altered or signed "
               "with another key)"},
    {.title = "broken_key_file",
     .signing = Signing::BrokenKeyFile,
     .reason = "unusable key file /etc/upfw/keys/b.pub: line 1: does not start with \"untrusted comment: \""},
    {.title = "fifo", .signing = Signing::Fifo, .reason = "/dev/shm/updateFM.bin.minisig: not a regular file (a FIFO)"},
    {.title = "key_file_fifo",
     .signing = Signing::KeyFileFifo,
     .reason = "unusable key file /etc/upfw/keys/b.PUB: not a regular file (a FIFO)"},
    {.title = "high_byte_for_slash",
     .signing = Signing::HighByteForSlash,
     .reason = "/dev/shm/updateFM.bin.minisig: line 2: not valid base64"},
};

// A FIFO planted under a name the signature check reads.
inline void make_fifo(sim::SimDevice& sim, const std::string& path) {
    if (::mkfifo(sim.host_path(path).c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + path);
}

// Two keys: `trusted` is provisioned as a.pub, `other` never is.
struct SigningKeys {
    TestKey trusted = TestKey::make(1, 0xA1);
    TestKey other = TestKey::make(2, 0xB2);

    void provision(sim::SimDevice& sim) const {
        sim.make_dir(kKeyDir);
        sim.write_file(std::string(kKeyDir) + "/a.pub", trusted.pub_file());
    }

    // Leaves the signature file (and, for a broken key file, that file) that
    // `how` names for the package bytes `package`.
    void sign(sim::SimDevice& sim, Signing how, std::span<const std::uint8_t> package) const {
        switch (how) {
        case Signing::Good: sim.write_file(kSigPath, sign_file(trusted, package).text()); break;
        case Signing::Missing: break;
        case Signing::Malformed: sim.write_file(kSigPath, std::string_view("not a signature\n")); break;
        case Signing::UnknownKey: sim.write_file(kSigPath, sign_file(other, package).text()); break;
        case Signing::OtherBytes: {
            std::vector<std::uint8_t> changed(package.begin(), package.end());
            changed.back() ^= 1;
            sim.write_file(kSigPath, sign_file(trusted, changed).text());
            break;
        }
        case Signing::BrokenKeyFile:
            sim.write_file(kSigPath, sign_file(trusted, package).text());
            sim.write_file(std::string(kKeyDir) + "/b.pub", std::string_view("garbage\n"));
            break;
        case Signing::Fifo: make_fifo(sim, kSigPath); break;
        case Signing::KeyFileFifo:
            sim.write_file(kSigPath, sign_file(trusted, package).text());
            make_fifo(sim, std::string(kKeyDir) + "/b.PUB");
            break;
        case Signing::HighByteForSlash: {
            // The good signature with a byte 0x80 in its signature line,
            // refused before decoding (the decoder alone reads it as '/').
            SigLines lines = sign_file(trusted, package);
            lines.signature[10] = '\x80';
            sim.write_file(kSigPath, lines.text());
            break;
        }
        }
    }
};

}  // namespace upfw::test

// Package signatures: minisign key and signature files, the trusted key
// directory, and the check of a package against its ".minisig".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "minisign_files.h"
#include "package/minisign_format.h"
#include "package/proven_package.h"
#include "package/signature.h"
#include "package/trusted_keys.h"
#include "package_fixture.h"
#include "platform/platform.h"
#include "support/signing_cases.h"

// Passed to posix_spawn below, so minisign runs with the test program's environment.
extern char** environ;

namespace upfw::test {
namespace {

// The path the check looks under for a package's signature; each signature refusal below starts
// with it.
const std::string kSig = std::string(kPackage) + ".minisig";

// Gives each test two keys with different ids, a key directory that starts empty, and a 5000-byte
// package. The check_files() helper runs the same two-step check that the proof pass uses.
class SignatureTest : public PackageTest {
protected:
    // The second argument to TestKey::make sets the key id: key_b's id is printed as
    // B2B2B2B2B2B2B2B2, and make(3, 0xA1) shares key_a's id.
    SignatureTest() : key_a(TestKey::make(1, 0xA1)), key_b(TestKey::make(2, 0xB2)), package(pattern(5000, 3)) {
        sim.make_dir(kKeyDir);
    }

    // Writes any name into the key directory, not only ".pub" names, so tests can also plant files
    // that must be ignored.
    void install_key(const std::string& name, const std::string& text) {
        sim.write_file(std::string(kKeyDir) + "/" + name, text);
    }

    // Rewrites both the package and the signature on each call, so a loop can change `package` or
    // the signature text between cases.
    Outcome<SignedPackage> check(const std::string& signature_text) {
        sim.write_file(kPackage, package);
        sim.write_file(kSig, signature_text);
        return check_files();
    }
    // Both steps of the check around the package's BLAKE2b-512, as the
    // proof pass takes them around its one read.
    Outcome<SignedPackage> check_files() {
        // The keys are loaded again on each call, so changes to the key directory between calls
        // take effect.
        const TrustedKeys keys = load_trusted_keys(kKeyDir);
        const Outcome<PendingSignature> pending = read_package_signature(keys, kPackage);
        // A bad key directory or signature file stops the check before the package is read, and
        // its reason is returned unchanged.
        if (!pending) return pending.failure();
        const auto bytes = sim.read_file(kPackage);
        EXPECT_TRUE(bytes.has_value());
        // If the read fails, the EXPECT above records it, and the digest is taken over zero bytes
        // rather than dereferencing an empty optional.
        return verify_package_digest(*pending, kPackage, blake2b512(bytes.value_or(std::vector<std::uint8_t>{})));
    }

    TestKey key_a;
    TestKey key_b;
    std::vector<std::uint8_t> package;
};

// ---- verification ---------------------------------------------------------------

TEST_F(SignatureTest, GoodSignatureIsAccepted) {
    // Two keys are installed and the package is signed with the second one, so success shows that
    // the key is found by id, not by position.
    install_key("a.pub", key_a.pub_file());
    install_key("b.pub", key_b.pub_file());
    // open_descriptors() staying 0 after the check shows that every file the check opened was
    // closed again.
    CallRecorder calls(sim);
    const Outcome<SignedPackage> c = check(sign_file(key_b, package, "release 9.0.19").text());
    EXPECT_EQ(calls.open_descriptors(), 0);
    ASSERT_TRUE(c.ok()) << c.reason();
    EXPECT_EQ(c->digest, blake2b512(package));
    EXPECT_EQ(c->trusted_comment, "release 9.0.19");
    // The matching key is reported by its full path in the key directory.
    EXPECT_EQ(c->key_file, "/etc/upfw/keys/b.pub");
}

TEST_F(SignatureTest, PackagesOfEverySizeAroundTheReadChunk) {
    install_key("a.pub", key_a.pub_file());
    // Sizes from 0 up to several chunks, with 65535, 65536 and 65537 straddling one chunk
    // boundary.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                                   std::size_t{65537}, std::size_t{200000}}) {
        package = pattern(size, 9);
        const Outcome<SignedPackage> c = check(sign_file(key_a, package).text());
        ASSERT_TRUE(c.ok()) << size << ": " << c.reason();
        EXPECT_EQ(c->digest, blake2b512(package)) << size;
    }
}

TEST_F(SignatureTest, Refusals) {
    install_key("a.pub", key_a.pub_file());
    // Same key id as key_a, another key.
    TestKey impostor = TestKey::make(3, 0xA1);
    const std::vector<std::uint8_t> original = package;
    std::vector<std::uint8_t> tampered = package;
    // One bit flipped inside the 5000-byte package: the signature files still parse, and only the
    // digest check fails.
    tampered[4321] ^= 0x04;

    struct Case {
        const char* name;
        std::vector<std::uint8_t> signed_bytes;
        std::vector<std::uint8_t> package_bytes;
        std::string signature;
        std::string reason;
    };
    // The trusted comment is changed after signing, so the global signature no longer covers it;
    // this gives the same reason as the impostor.
    SigLines comment_changed = sign_file(key_a, original, "release 9.0.19");
    comment_changed.trusted = "trusted comment: release 9.0.20";
    const std::vector<Case> cases = {
        {"tampered package", original, tampered, sign_file(key_a, original).text(),
         "/dev/shm/updateFM.bin: signature does not match key /etc/upfw/keys/a.pub "
         "(package altered or signed with another key)"},
        {"signed by another key with a trusted id", original, original, sign_file(impostor, original).text(),
         "/dev/shm/updateFM.bin.minisig: trusted comment signature does not match key /etc/upfw/keys/a.pub"},
        {"unknown key id", original, original, sign_file(key_b, original).text(),
         "/dev/shm/updateFM.bin.minisig: signed with key ID B2B2B2B2B2B2B2B2, which is not a trusted key in "
         "/etc/upfw/keys"},
        {"legacy signature", original, original, sign_file(key_a, original, "legacy", true).text(),
         "/dev/shm/updateFM.bin.minisig: legacy (non-prehashed) minisign signature not supported: "
         "re-sign with a current minisign"},
        {"trusted comment changed", original, original, comment_changed.text(),
         "/dev/shm/updateFM.bin.minisig: trusted comment signature does not match key /etc/upfw/keys/a.pub"},
    };
    // Each case writes its own package bytes, because check() writes `package` together with the
    // signature.
    for (const Case& c : cases) {
        package = c.package_bytes;
        const Outcome<SignedPackage> result = check(c.signature);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.reason(), c.reason) << c.name;
    }
}

// No signature is written; the reason is the .minisig path followed by the system's error text.
TEST_F(SignatureTest, MissingSignatureFile) {
    install_key("a.pub", key_a.pub_file());
    sim.write_file(kPackage, package);
    const Outcome<SignedPackage> c = check_files();
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.reason(), "/dev/shm/updateFM.bin.minisig: No such file or directory");
}

// The package's one read, the proof pass, fails after its header (the
// filter also counts the signature file's two reads, taken first).
TEST_F(SignatureTest, PackageReadFailure) {
    install_key("a.pub", key_a.pub_file());
    sim.write_file(kPackage, package);
    sim.write_file(kSig, sign_file(key_a, package).text());
    // Per the comment above, the count includes the signature file's two reads, so the fourth read
    // is the package's second one. It fails with EIO.
    sim.fail_nth(sim::Op::Read, 4, EIO, kPackage);
    // Images and signature are both requested; the signature's failure is reported through
    // signature_reason(), using the package's path and the error text.
    const ProvenPackage proven(kPackage, ProofRequest{.images = true, .signature = true, .progress = false});
    EXPECT_FALSE(proven.signature_verified());
    EXPECT_EQ(proven.signature_reason(), "/dev/shm/updateFM.bin: Input/output error");
}

TEST_F(SignatureTest, MalformedSignatureFiles) {
    install_key("a.pub", key_a.pub_file());
    const SigLines good = sign_file(key_a, package);
    const std::string prefix = "/dev/shm/updateFM.bin.minisig: ";
    // 73 bytes, one short of the 74-byte signature, so the line decodes and only the length check
    // fails.
    std::vector<std::uint8_t> short_blob(73, 0x45);
    // The full 74 bytes, but with other leading bytes, so parsing reaches the algorithm check.
    std::vector<std::uint8_t> other_algorithm{'E', 'X'};
    other_algorithm.insert(other_algorithm.end(), 72, 0);

    struct Case {
        const char* name;
        std::string text;
        std::string reason;
    };
    const std::string g = good.text();
    // Worked limits: "untrusted comment: " is 19 characters, so 1006 more make a 1025-byte line,
    // over the 1024 limit on the whole line. The trusted limit applies to the text after its
    // prefix: 8193 exceeds 8192. For the global line, base64 of 73 bytes is 100 characters; its
    // first 84 form 21 full groups of 4, which decode to 63 bytes. The whole-file limit is checked
    // before any line, so that reason has no line number.
    const std::vector<Case> cases = {
        {"empty", "", "empty file"},
        {"no untrusted comment", "comment: x\n" + good.signature + "\n" + good.trusted + "\n" + good.global + "\n",
         "line 1: does not start with \"untrusted comment: \""},
        {"untrusted comment too long", "untrusted comment: " + std::string(1006, 'c') + "\n" + good.signature + "\n" +
                                           good.trusted + "\n" + good.global + "\n",
         "line 1: longer than 1024 bytes"},
        {"only the comment", good.untrusted + "\n", "truncated: no signature line"},
        {"signature not base64", good.untrusted + "\n" + "RUQ*notbase64\n" + good.trusted + "\n" + good.global + "\n",
         "line 2: not valid base64"},
        {"signature without padding",
         good.untrusted + "\n" + good.signature.substr(0, good.signature.size() - 1) + "\n" + good.trusted + "\n" +
             good.global + "\n",
         "line 2: not valid base64"},
        {"signature too short", good.untrusted + "\n" + base64(short_blob) + "\n" + good.trusted + "\n" + good.global + "\n",
         "line 2: a signature of 73 bytes, expected 74"},
        {"empty signature line", good.untrusted + "\n\n" + good.trusted + "\n" + good.global + "\n",
         "line 2: not valid base64"},
        {"unknown algorithm", good.untrusted + "\n" + base64(other_algorithm) + "\n" + good.trusted + "\n" + good.global + "\n",
         "line 2: unknown signature algorithm (expected \"ED\")"},
        {"no trusted comment", good.untrusted + "\n" + good.signature + "\n", "truncated: no trusted comment line"},
        {"trusted comment without its prefix", good.untrusted + "\n" + good.signature + "\n" + "comment: x\n" + good.global + "\n",
         "line 3: does not start with \"trusted comment: \""},
        {"trusted comment too long",
         good.untrusted + "\n" + good.signature + "\n" + "trusted comment: " + std::string(8193, 't') + "\n" + good.global + "\n",
         "line 3: trusted comment longer than 8192 bytes"},
        {"no global signature", good.untrusted + "\n" + good.signature + "\n" + good.trusted + "\n",
         "truncated: no trusted comment signature line"},
        {"global signature cut short", g.substr(0, g.size() - 20), "line 4: not valid base64"},
        {"global signature too short",
         good.untrusted + "\n" + good.signature + "\n" + good.trusted + "\n" + base64(short_blob).substr(0, 84) + "\n",
         "line 4: a trusted comment signature of 63 bytes, expected 64"},
        {"text after the last line", g + "extra\n", "line 5: unexpected text after the last line"},
        {"empty line after the last line", g + "\n", "line 5: unexpected text after the last line"},
        {"NUL byte", good.untrusted + "\n" + good.signature + "\n" + "trusted comment: a" + std::string(1, '\0') + "b\n" +
                         good.global + "\n",
         "line 3: contains a NUL byte"},
        {"larger than the limit", g + std::string(16384, 'x'), "larger than 16384 bytes"},
    };
    // Recording starts after the key is installed, so each refused signature file must still be
    // closed.
    CallRecorder calls(sim);
    for (const Case& c : cases) {
        const Outcome<SignedPackage> result = check(c.text);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.reason(), prefix + c.reason) << c.name;
    }
    EXPECT_EQ(calls.open_descriptors(), 0);
}

// A missing final newline and CRLF line endings are both accepted.
TEST_F(SignatureTest, SignatureFileLineEndings) {
    install_key("a.pub", key_a.pub_file());
    const SigLines good = sign_file(key_a, package);
    const std::string g = good.text();
    // Without the final newline, and with carriage returns.
    EXPECT_TRUE(check(g.substr(0, g.size() - 1)).ok());
    EXPECT_TRUE(check(good.untrusted + "\r\n" + good.signature + "\r\n" + good.trusted + "\r\n" + good.global + "\r\n").ok());
}

// A base64 line holds the padded base64 alphabet and nothing else. The
// decoder alone takes every byte from 0x80 up as '/', so a line with such a
// byte in place of a '/' decoded to the signed bytes.
TEST_F(SignatureTest, Base64LinesAreStrict) {
    install_key("a.pub", key_a.pub_file());
    const SigLines good = sign_file(key_a, package);
    ASSERT_TRUE(check(good.text()).ok());
    // The first '/' of the signature or global signature line, as found.
    const bool in_signature = good.signature.find('/') != std::string::npos;
    const std::string& line = in_signature ? good.signature : good.global;
    const std::size_t slash = line.find('/');
    // Fails here, rather than passing trivially, if neither line has a '/'.
    ASSERT_NE(slash, std::string::npos) << "the fixed test key signs with a '/' in one of its lines";
    const std::string line_number = in_signature ? "line 2" : "line 4";

    struct Case {
        const char* name;
        std::string line;
    };
    // Returns a copy of the chosen line with the single character at `at` replaced by `by`.
    const auto replaced = [&](std::size_t at, std::string_view by) {
        std::string l = line;
        l.replace(at, 1, by);
        return l;
    };
    // Besides the high bytes in place of '/', these cover URL-safe characters, whitespace inside
    // or after the line, '=' before the end, a control byte, and three padding characters where at
    // most two may appear.
    const std::vector<Case> cases = {
        {"0x80 for '/'", replaced(slash, "\x80")},
        {"0xFF for '/'", replaced(slash, "\xff")},
        {"0xAF for '/'", replaced(slash, "\xaf")},
        {"URL-safe '_' for '/'", replaced(slash, "_")},
        {"a blank inside", replaced(5, " ")},
        {"a tab at the end", line + "\t"},
        {"padding inside", replaced(8, "=")},
        {"a '-'", replaced(0, "-")},
        {"a byte 0x01", replaced(3, "\x01")},
        {"three padding characters", line.substr(0, line.size() - 4) + "A==="},
    };
    for (const Case& c : cases) {
        SigLines bad = good;
        (in_signature ? bad.signature : bad.global) = c.line;
        const Outcome<SignedPackage> result = check(bad.text());
        ASSERT_FALSE(result.ok()) << c.name;
        // The line number in the reason follows whichever line was edited.
        EXPECT_EQ(result.reason(), "/dev/shm/updateFM.bin.minisig: " + line_number + ": not valid base64") << c.name;
    }

    // The key line alike: a key id of 0xFF bytes puts a '/' at its fourth
    // character.
    const TestKey slashed = TestKey::make(6, 0xFF);
    // Guards the premise stated above before the '/' is replaced.
    ASSERT_EQ(slashed.key_line()[3], '/');
    sim.write_file(kSig, sign_file(slashed, package).text());
    // The key with '/' in its line loads as ready, so the refusal below is caused by the '\x80'
    // alone.
    install_key("a.pub", slashed.pub_file());
    EXPECT_EQ(load_trusted_keys(kKeyDir).state, KeyState::ready);
    std::string key_line = slashed.key_line();
    key_line[3] = '\x80';
    install_key("a.pub", "untrusted comment: minisign public key\n" + key_line + "\n");
    const TrustedKeys keys = load_trusted_keys(kKeyDir);
    EXPECT_EQ(keys.state, KeyState::broken);
    EXPECT_EQ(keys.reason, "unusable key file /etc/upfw/keys/a.pub: line 2: not valid base64");
}

// A FIFO, directory or device under the signature's or a key's name is
// refused at once; reading a FIFO would wait for a writer forever.
TEST_F(SignatureTest, SignatureAndKeyFilesMustBeRegularFiles) {
    struct Case {
        const char* name;
        // Creates the special object at the host path behind a simulated name; the directory case
        // reports the system's "Is a directory" text rather than a file-type message.
        std::function<void(const std::string& host)> plant;
        std::string reason;  // after the file's name and ": "
    };
    const std::vector<Case> cases = {
        {"FIFO", [](const std::string& host) { ASSERT_EQ(::mkfifo(host.c_str(), 0644), 0); },
         "not a regular file (a FIFO)"},
        {"directory", [](const std::string& host) { std::filesystem::create_directory(host); }, "Is a directory"},
        {"character device", [](const std::string& host) { std::filesystem::create_symlink("/dev/null", host); },
         "not a regular file (a character device)"},
    };
    // A regression would hang here: the alarm ends the test program instead.
    ::alarm(60);
    CallRecorder calls(sim);
    for (const Case& c : cases) {
        install_key("a.pub", key_a.pub_file());
        sim.write_file(kPackage, package);
        // Removed first, so that mkfifo or create_directory does not meet an existing file.
        sim.remove(kSig);
        c.plant(sim.host_path(kSig));
        Outcome<SignedPackage> result = check_files();
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.reason(), kSig + ": " + c.reason) << c.name;
        sim.remove(kSig);

        sim.write_file(kSig, sign_file(key_a, package).text());
        // An upper-case ".PUB" name is still a key file, so a FIFO, directory or device there
        // makes the whole directory broken even though a.pub is good.
        c.plant(sim.host_path(std::string(kKeyDir) + "/b.PUB"));
        const TrustedKeys keys = load_trusted_keys(kKeyDir);
        EXPECT_EQ(keys.state, KeyState::broken) << c.name;
        EXPECT_EQ(keys.reason, "unusable key file /etc/upfw/keys/b.PUB: " + c.reason) << c.name;
        result = check_files();
        ASSERT_FALSE(result.ok()) << c.name;
        // check_files() refuses with the key directory's reason, unchanged.
        EXPECT_EQ(result.reason(), keys.reason) << c.name;
        sim.remove(std::string(kKeyDir) + "/b.PUB");
    }
    ::alarm(0);
    EXPECT_EQ(calls.open_descriptors(), 0);
}

// ---- the key directory --------------------------------------------------------------

TEST_F(SignatureTest, NoKeysProvisioned) {
    // The directory exists but holds no key file.
    install_key("README", "keys go here\n");
    // Names that do not end in ".pub" are ignored, even when they hold a valid key.
    install_key("a.pub.old", key_a.pub_file());
    install_key("pub", key_a.pub_file());
    TrustedKeys keys = load_trusted_keys(kKeyDir);
    EXPECT_EQ(keys.state, KeyState::none);
    EXPECT_EQ(keys.reason, "no keys provisioned in /etc/upfw/keys");
    EXPECT_TRUE(keys.keys.empty());

    // A missing directory counts as no keys, not as broken; compare UnreadableKeysFailClosed,
    // where a file stands at that path.
    sim.remove(kKeyDir);
    keys = load_trusted_keys(kKeyDir);
    EXPECT_EQ(keys.state, KeyState::none);
    EXPECT_EQ(keys.reason, "no keys provisioned in /etc/upfw/keys");

    sim.write_file(kPackage, package);
    sim.write_file(kSig, sign_file(key_a, package).text());
    const Outcome<SignedPackage> c = check_files();
    ASSERT_FALSE(c.ok());
    // With no keys, a correctly signed package is refused with the key directory's reason.
    EXPECT_EQ(c.reason(), "no keys provisioned in /etc/upfw/keys");
}

TEST_F(SignatureTest, KeysLoadInNameOrder) {
    install_key("z.pub", key_a.pub_file());
    install_key("m.pub", key_b.pub_file());
    install_key("same-as-z.pub", key_a.pub_file());  // the same key twice is harmless
    // Given with a trailing slash; the key paths below still contain a single '/' before the name.
    const TrustedKeys keys = load_trusted_keys("/etc/upfw/keys/");
    ASSERT_EQ(keys.state, KeyState::ready) << keys.reason;
    EXPECT_EQ(keys.reason, "");
    // The duplicate key is kept as its own entry, giving 3 keys for 2 distinct keys.
    ASSERT_EQ(keys.keys.size(), 3u);
    EXPECT_EQ(keys.keys[0].file, "/etc/upfw/keys/m.pub");
    EXPECT_EQ(keys.keys[1].file, "/etc/upfw/keys/same-as-z.pub");
    EXPECT_EQ(keys.keys[2].file, "/etc/upfw/keys/z.pub");
    EXPECT_EQ(keys.keys[0].key.id, key_b.id);
    EXPECT_EQ(keys.keys[0].key.key, key_b.pk);
    // find() returns the first entry with the id in name order: "same-as-z.pub" sorts before
    // "z.pub", so it returns entry 1.
    EXPECT_EQ(keys.find(key_a.id), &keys.keys[1]);
    EXPECT_EQ(keys.find(TestKey::make(4, 0x44).id), nullptr);
}

// Every name ending in ".pub", in any letter case, is a key file: a
// misnamed key must not leave the device accepting unsigned packages.
TEST_F(SignatureTest, KeyFileNamesInAnyLetterCase) {
    struct Case {
        const char* name;
        bool key_file;
    };
    // The test is whether the name ends in ".pub" in any letter case: ".pub" alone and "a b.pub"
    // count, while a trailing "~", an extra suffix or a non-ASCII letter do not.
    const std::vector<Case> cases = {
        {"a.pub", true},     {"x.PUB", true},      {"x.Pub", true},    {"x.pUB", true},
        {".pub", true},      {".PUB", true},       {"..pub", true},    {"a b.pub", true},
        {"pub", false},      {"a.pub.old", false}, {"a.pu", false},    {"a.pubx", false},
        {"apub", false},     {"a.pub~", false},    {"a_pub", false},   {"a.p\xc3\xbc" "b", false},
    };
    sim.write_file(kPackage, package);
    sim.write_file(kSig, sign_file(key_a, package).text());
    for (const Case& c : cases) {
        // The directory is removed for each case, so only that case's files are present.
        sim.remove(kKeyDir);
        install_key(c.name, key_a.pub_file());
        TrustedKeys keys = load_trusted_keys(kKeyDir);
        EXPECT_EQ(keys.state, c.key_file ? KeyState::ready : KeyState::none) << c.name;
        if (c.key_file) {
            ASSERT_EQ(keys.keys.size(), 1u) << c.name;
            EXPECT_EQ(keys.keys[0].file, std::string(kKeyDir) + "/" + c.name);
            EXPECT_TRUE(check_files().ok()) << c.name;
        }
        // One that cannot be parsed fails closed, beside a good key.
        install_key("good.pub", key_a.pub_file());
        install_key(c.name, "not a key\n");
        keys = load_trusted_keys(kKeyDir);
        EXPECT_EQ(keys.state, c.key_file ? KeyState::broken : KeyState::ready) << c.name;
        if (c.key_file) {
            EXPECT_EQ(keys.reason, std::string("unusable key file /etc/upfw/keys/") + c.name +
                                       ": line 1: does not start with \"untrusted comment: \"");
            EXPECT_FALSE(check_files().ok()) << c.name;
        }
    }
}

TEST_F(SignatureTest, BrokenKeyFileFailsClosed) {
    install_key("a.pub", key_a.pub_file());
    const std::string comment = "untrusted comment: minisign public key\n";
    // The right length of 42 bytes, but with other algorithm bytes.
    std::vector<std::uint8_t> x25519{'X', 'd'};
    x25519.insert(x25519.end(), 40, 7);
    // Correct algorithm bytes, but 43 bytes long.
    std::vector<std::uint8_t> long_key{'E', 'd'};
    long_key.insert(long_key.end(), 41, 7);

    struct Case {
        const char* name;
        std::string text;
        std::string reason;  // after "unusable key file /etc/upfw/keys/b.pub: "
    };
    // The comment line is 39 bytes, so with 3000 more the file exceeds the 2048-byte limit. a.pub
    // sorts before b.pub, so the id clash is reported on b.pub and names a.pub.
    const std::vector<Case> cases = {
        {"empty", "", "empty file"},
        {"base64 only", key_b.key_line() + "\n", "line 1: does not start with \"untrusted comment: \""},
        {"no key line", comment, "truncated: no key line"},
        {"not base64", comment + "RWT!!!\n", "line 2: not valid base64"},
        {"key too long", comment + base64(long_key) + "\n", "line 2: a key of 43 bytes, expected 42"},
        {"other algorithm", comment + base64(x25519) + "\n",
         "line 2: not an Ed25519 key (algorithm bytes are not \"Ed\")"},
        {"extra line", key_b.pub_file() + "more\n", "line 3: unexpected text after the last line"},
        {"too large", comment + std::string(3000, 'k'), "larger than 2048 bytes"},
        {"same id, other key", TestKey::make(5, 0xA1).pub_file(),
         "key ID A1A1A1A1A1A1A1A1 already used by /etc/upfw/keys/a.pub for another key"},
    };
    sim.write_file(kPackage, package);
    sim.write_file(kSig, sign_file(key_a, package).text());
    CallRecorder calls(sim);
    for (const Case& c : cases) {
        install_key("b.pub", c.text);
        const TrustedKeys keys = load_trusted_keys(kKeyDir);
        const std::string reason = "unusable key file /etc/upfw/keys/b.pub: " + c.reason;
        EXPECT_EQ(keys.state, KeyState::broken) << c.name;
        EXPECT_EQ(keys.reason, reason) << c.name;
        // A broken directory yields no keys at all, not just the good ones.
        EXPECT_TRUE(keys.keys.empty()) << c.name;
        // A package signed by the good key is refused all the same.
        const Outcome<SignedPackage> check = check_files();
        ASSERT_FALSE(check.ok()) << c.name;
        EXPECT_EQ(check.reason(), reason) << c.name;
    }
    EXPECT_EQ(calls.open_descriptors(), 0);
}

TEST_F(SignatureTest, UnreadableKeysFailClosed) {
    install_key("a.pub", key_a.pub_file());
    sim.make_dir("/etc/upfw/keys/dir.pub");
    TrustedKeys keys = load_trusted_keys(kKeyDir);
    EXPECT_EQ(keys.state, KeyState::broken);
    EXPECT_EQ(keys.reason, "unusable key file /etc/upfw/keys/dir.pub: Is a directory");
    sim.remove("/etc/upfw/keys/dir.pub");

    // Only the first open whose path matches "a.pub" fails, with EACCES.
    sim.fail_nth(sim::Op::Open, 1, EACCES, "a.pub");
    keys = load_trusted_keys(kKeyDir);
    EXPECT_EQ(keys.state, KeyState::broken);
    EXPECT_EQ(keys.reason, "unusable key file /etc/upfw/keys/a.pub: Permission denied");

    sim.fail_nth(sim::Op::ListDirectory, 1, EACCES);
    keys = load_trusted_keys(kKeyDir);
    EXPECT_EQ(keys.state, KeyState::broken);
    EXPECT_EQ(keys.reason, "/etc/upfw/keys: cannot list the key directory: Permission denied");

    // A regular file at the directory's path is broken with ENOTDIR, unlike a missing directory,
    // which counts as none.
    sim.remove(kKeyDir);
    sim.write_file(kKeyDir, "not a directory");
    keys = load_trusted_keys(kKeyDir);
    EXPECT_EQ(keys.state, KeyState::broken);
    EXPECT_EQ(keys.reason, "/etc/upfw/keys: cannot list the key directory: Not a directory");
}

TEST(KeyIdText, AsMinisignPrintsIt) {
    // The 8 id bytes are printed as upper-case hex from the last byte to the first: 0x78 comes
    // first and 0xD2 comes last.
    EXPECT_EQ(key_id_text({0xD2, 0x4F, 0xA3, 0x9B, 0x89, 0x1A, 0x82, 0x78}), "78821A899BA34FD2");
    EXPECT_EQ(key_id_text({}), "0000000000000000");
}

TEST(KeyDirectory, IsAbsolute) { EXPECT_TRUE(default_key_dir().starts_with("/")); }

// ---- files made by the minisign program ----------------------------------------------

#ifdef UPFW_TEST_MINISIGN
// Runs minisign with `args`, its output discarded; its exit status.
int minisign(std::vector<std::string> args) {
    // Prepended as argv[0]; posix_spawn does no PATH search, so this must be a path to the
    // program.
    args.insert(args.begin(), UPFW_TEST_MINISIGN);
    std::vector<char*> argv;
    // The pointers point into `args`, which outlives the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // All three standard streams go to /dev/null, so the program cannot wait on input or print
    // into the test's output.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn returns -1, which no exit status below can equal.
    if (rc != 0) return -1;
    int status = 0;
    // Retried when a signal interrupts the wait.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A child ended by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

class MinisignToolTest : public SignatureTest {
protected:
    // Each test gets a fresh key pair under /work, made by the real program, and its public key
    // file is installed unchanged as tool.pub.
    void SetUp() override {
#ifndef UPFW_TEST_MINISIGN
        GTEST_SKIP() << "the minisign program was not found at configure time";
#else
        sim.make_dir("/work");
        // The program works on real files, so every path is mapped through host_path.
        ASSERT_EQ(minisign({"-G", "-W", "-p", sim.host_path("/work/tool.pub"), "-s", sim.host_path("/work/tool.key")}), 0);
        sim.write_file(kPackage, package);
        install_key("tool.pub", std::string(bytes_of_file("/work/tool.pub")));
#endif
    }
    std::string bytes_of_file(std::string_view path) {
        const std::vector<std::uint8_t> bytes = file(path);
        return {bytes.begin(), bytes.end()};
    }
#ifdef UPFW_TEST_MINISIGN
    // Signs the package written in SetUp; extra arguments are appended after the fixed ones.
    int sign(std::vector<std::string> extra) {
        std::vector<std::string> args = {"-S", "-s", sim.host_path("/work/tool.key"), "-m", sim.host_path(kPackage)};
        args.insert(args.end(), extra.begin(), extra.end());
        return minisign(args);
    }
#endif
};

TEST_F(MinisignToolTest, AcceptsItsSignature) {
#ifdef UPFW_TEST_MINISIGN
    ASSERT_EQ(sign({"-t", "made by minisign"}), 0);
    const Outcome<SignedPackage> c = check_files();
    ASSERT_TRUE(c.ok()) << c.reason();
    EXPECT_EQ(c->trusted_comment, "made by minisign");
    EXPECT_EQ(c->digest, blake2b512(package));
    EXPECT_EQ(c->key_file, "/etc/upfw/keys/tool.pub");
#endif
}

TEST_F(MinisignToolTest, RefusesItsSignatureOfAnotherPackage) {
#ifdef UPFW_TEST_MINISIGN
    ASSERT_EQ(sign({}), 0);
    package[0] ^= 1;
    sim.write_file(kPackage, package);
    const Outcome<SignedPackage> c = check_files();
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.reason(),
              "/dev/shm/updateFM.bin: signature does not match key /etc/upfw/keys/tool.pub "
              "(package altered or signed with another key)");
#endif
}

TEST_F(MinisignToolTest, RefusesItsLegacySignature) {
#ifdef UPFW_TEST_MINISIGN
    ASSERT_EQ(sign({"-l"}), 0);
    const Outcome<SignedPackage> c = check_files();
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.reason(),
              "/dev/shm/updateFM.bin.minisig: legacy (non-prehashed) minisign signature not supported: "
              "re-sign with a current minisign");
#endif
}

TEST_F(MinisignToolTest, ItsKeyFileParses) {
#ifdef UPFW_TEST_MINISIGN
    const TrustedKeys keys = load_trusted_keys(kKeyDir);
    ASSERT_EQ(keys.state, KeyState::ready) << keys.reason;
    const std::string text = bytes_of_file("/work/tool.pub");
    // The comment names the id as key_id_text() prints it, less leading zeros.
    std::string id = key_id_text(keys.keys.at(0).key.id);
    // Strips leading zeros but keeps at least one character: "0012345678ABCDEF" becomes
    // "12345678ABCDEF", and an all-zero id becomes "0", because npos is capped at size()-1, which
    // is 15.
    id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
    EXPECT_NE(text.find("minisign public key " + id + "\n"), std::string::npos) << text;
#endif
}

}  // namespace
}  // namespace upfw::test

// The update program with a key provisioned: a package whose signature does
// not verify is refused by every action that writes flash or extracts, before
// anything is written; the listing tells whether the signature verifies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_fixture.h"
#include "package/package_builder.h"
#include "support/capture.h"
#include "support/case_table.h"
#include "support/signing_cases.h"

namespace upfw::test {
namespace {


// One combination of the options that write flash or extract. The title spells the options with
// underscores.
struct ActionCase {
    const char* title;
    std::vector<std::string> options;
};

// Each test starts from the bank 1 environment and a package of six slot images, with the seventh
// slot left out. The package's bytes are kept so signatures can be made over exactly them.
class SignatureCliTest : public CliTest {
protected:
    SigningKeys keys;
    std::vector<std::uint8_t> package_bytes;

    SignatureCliTest() {
        write_env(kBank1Env);
        const std::array<std::vector<std::uint8_t>, 7> images = {
            pattern(3000, 1), pattern(5000, 2), pattern(9000, 3), pattern(100, 4), pattern(1000, 5), pattern(3000, 6),
            {}};
        build_package_of(images);
        // If the package cannot be read, the bytes are empty rather than the test stopping here.
        package_bytes = sim.read_file(kPackage).value_or(std::vector<std::uint8_t>{});
    }

    // Without this call the program runs with no key, as the listing test's first run does.
    void provision_key() { keys.provision(sim); }
    void sign(Signing how) { keys.sign(sim, how, package_bytes); }

    // Every path under /dev/shm.
    std::set<std::string> shm_files() {
        // Paths are stored relative to the host root of /dev/shm. Two snapshots compare equal only
        // if no file or directory was added or removed there.
        std::set<std::string> names;
        const std::filesystem::path root = sim.host_path("/dev/shm");
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            names.insert(std::filesystem::relative(entry.path(), root).string());
        }
        return names;
    }

    // The package path is always the last argument, after the options.
    static std::vector<std::string> with_package(std::vector<std::string> options) {
        options.emplace_back(kPackage);
        return options;
    }
};

// All seven non-empty combinations of -u, -a and -e.
const ActionCase kActions[] = {
    {.title = "_u", .options = {"-u"}},
    {.title = "_a", .options = {"-a"}},
    {.title = "_e", .options = {"-e"}},
    {.title = "_u_a", .options = {"-u", "-a"}},
    {.title = "_a_e", .options = {"-a", "-e"}},
    {.title = "_u_e", .options = {"-u", "-e"}},
    {.title = "_u_a_e", .options = {"-u", "-a", "-e"}},
};

// Combine runs every bad signature with every action.
class SignatureRefusedTest : public SignatureCliTest,
                             public ::testing::WithParamInterface<std::tuple<SigningCase, ActionCase>> {};

// A refusal exits 241 and logs -15. It prints nothing to stdout, writes no flash, leaves bootargs
// and /dev/shm alone and runs no command, so the check comes before any other step. Stderr carries
// the signing case's reason line before the summary.
TEST_P(SignatureRefusedTest, ExitsWithTheCodeAndChangesNothing) {
    const auto& [signing, action] = GetParam();
    provision_key();
    sign(signing.signing);
    const auto flash_before = snapshot_flash();
    const auto shm_before = shm_files();
    sim.clear_commands();

    const ChildResult r = run_update(with_package(action.options));
    EXPECT_EQ(r.status, 241);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(signing.reason) + "\npackage signature invalid!\n");
    EXPECT_EQ(log_text(), "-15\npackage signature invalid!\n");
    EXPECT_EQ(snapshot_flash(), flash_before);
    EXPECT_EQ(env("bootargs"), kBank1Env[0].second);
    EXPECT_EQ(shm_files(), shm_before);
    EXPECT_TRUE(sim.commands().empty());
}

INSTANTIATE_TEST_SUITE_P(Signatures, SignatureRefusedTest,
                         ::testing::Combine(::testing::ValuesIn(kBadSignatures), ::testing::ValuesIn(kActions)),
                         ByTitle{});

// Accepted, the update switches bootargs to fs2, the bank it wrote.
TEST_F(SignatureCliTest, AGoodSignatureIsAcceptedByTheUpdate) {
    provision_key();
    sign(Signing::Good);
    const ChildResult r = run_update({"-u", kPackage});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "update success!\n");
    EXPECT_EQ(log_text(), "0\nupdate success!\n");
    EXPECT_EQ(env("bootargs"), "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs");
}

// The listing is the same with and without a key; with one, a last line
// tells whether the signature verifies.
struct ListingCase {
    const char* title;
    Signing signing;
    const char* last_line;
};

const ListingCase kListings[] = {
    {.title = "good",
     .signing = Signing::Good,
     .last_line = "signature: verified with key /etc/upfw/keys/a.pub, rollback index 0\n"},
    {.title = "missing",
     .signing = Signing::Missing,
     .last_line = "signature: NOT verified: /dev/shm/updateFM.bin.minisig: No such file or directory\n"},
    {.title = "malformed",
     .signing = Signing::Malformed,
     .last_line = "signature: NOT verified: /dev/shm/updateFM.bin.minisig: line 1: does not start with "
                  "\"untrusted comment: \"\n"},
    {.title = "unknown_key",
     .signing = Signing::UnknownKey,
     .last_line = "signature: NOT verified: /dev/shm/updateFM.bin.minisig: signed with key ID B2B2B2B2B2B2B2B2, "
                  "which is not a trusted key in /etc/upfw/keys\n"},
    {.title = "other_bytes",
     .signing = Signing::OtherBytes,
     .last_line = "signature: NOT verified: /dev/shm/updateFM.bin: signature does not match key "
                  "/etc/upfw/keys/a.pub (package altered or signed with another key)\n"},
};

class SignatureListingTest : public SignatureCliTest, public ::testing::WithParamInterface<ListingCase> {};

TEST_P(SignatureListingTest, OneLineFollowsTheUnchangedListing) {
    // Signed before a key is provisioned, so the first run shows the listing as seen without a
    // key.
    sign(GetParam().signing);
    const ChildResult plain = run_update({"-l", kPackage});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out.find("signature"), std::string::npos) << plain.out;

    provision_key();
    const ChildResult r = run_update({"-l", kPackage});
    EXPECT_EQ(r.status, 0);
    // Adding the key changes neither stderr nor any line of stdout except the appended last one.
    EXPECT_EQ(r.err, plain.err);
    EXPECT_EQ(r.out, plain.out + GetParam().last_line);
}

INSTANTIATE_TEST_SUITE_P(Signatures, SignatureListingTest, ::testing::ValuesIn(kListings), ByTitle{});

// ---- Rollback index and floor ---------------------------------------------

class RollbackCliTest : public SignatureCliTest {
protected:
    // The device with rollback floor `floor`, the package signed with
    // `comment` as its trusted comment.
    void prepare(const char* floor, const std::string& comment) {
        // The bank 1 environment plus a rollback floor and the ker1/fs1 records that mark bank 1
        // complete.
        EnvVars vars = kBank1Env;
        vars.emplace_back("upfw_rollback", floor);
        // Bank 1 holds a complete write, so a switch back to it is allowed.
        vars.emplace_back("ker1", "name:ker1\tver:0x49010004\tsize:1572864\tdate:0x07e30101 ");
        vars.emplace_back("fs1", "name:fs1\tver:0x49090012\tsize:6291456\tdate:0x07e30101 ");
        write_env(vars);
        provision_key();
        // The signature is made here, not by sign(), because the trusted comment carries the
        // rollback token under test.
        sim.write_file(kSigPath, sign_file(keys.trusted, package_bytes, comment).text());
    }
};

class RollbackRefusedTest : public RollbackCliTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(RollbackRefusedTest, ExitsWith240AndChangesNothing) {
    // Index 2 under floor 3 is refused with exit 240 and log code -16, before anything is written
    // or run.
    prepare("3", "timestamp:1767323045\tfile:updateFM.bin\trollback:2");
    const auto flash_before = snapshot_flash();
    const auto shm_before = shm_files();
    sim.clear_commands();

    const ChildResult r = run_update(with_package(GetParam().options));
    EXPECT_EQ(r.status, 240);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "/dev/shm/updateFM.bin: rollback index 2 is below this device's rollback floor 3\n"
              "package rollback index below floor!\n");
    EXPECT_EQ(log_text(), "-16\npackage rollback index below floor!\n");
    EXPECT_EQ(snapshot_flash(), flash_before);
    EXPECT_EQ(shm_files(), shm_before);
    EXPECT_TRUE(sim.commands().empty());
}

INSTANTIATE_TEST_SUITE_P(Actions, RollbackRefusedTest, ::testing::ValuesIn(kActions), ByTitle{});

TEST_F(RollbackCliTest, TheUpdateRaisesTheFloorAndTheExtractionDoesNot) {
    // The package's index 5 is above floor 3. The extraction leaves the floor at 3; the update
    // raises it to 5.
    prepare("3", "rollback:5");
    ASSERT_EQ(run_update({"-a", kPackage}).status, 0);
    EXPECT_EQ(env("upfw_rollback"), "3");

    const ChildResult r = run_update({"-u", kPackage});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "update success!\n");
    EXPECT_EQ(env("upfw_rollback"), "5");
    EXPECT_EQ(env("bootargs"), "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs");

    // Switching back to the old bank keeps the raised floor.
    const ChildResult back = run_update({"-S", "1"});
    EXPECT_EQ(back.status, 0);
    EXPECT_EQ(env("bootargs"), kBank1Env[0].second);
    EXPECT_EQ(env("upfw_rollback"), "5");
}

// The listing shows the signed index, or why the token is refused.
TEST_F(RollbackCliTest, TheListingShowsTheIndex) {
    prepare("3", "rollback:2");
    const ChildResult r = run_update({"-l", kPackage});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.ends_with("\nsignature: verified with key /etc/upfw/keys/a.pub, rollback index 2\n")) << r.out;

    // A token that is not a number fails the signature check itself, and the listing gives the
    // reason.
    prepare("3", "rollback:two");
    const ChildResult bad = run_update({"-l", kPackage});
    EXPECT_TRUE(bad.out.ends_with("\nsignature: NOT verified: /dev/shm/updateFM.bin.minisig: trusted comment: "
                                  "\"rollback:two\" is not a rollback index from 0 to 4294967295\n"))
        << bad.out;
}

// The check-only run shows the floor with keys, and refuses as -u would.
struct CheckCase {
    const char* title;
    const char* floor;
    const char* comment;
    int status;
    const char* out;
    const char* err;
};

class RollbackCheckTest : public RollbackCliTest, public ::testing::WithParamInterface<CheckCase> {};

// --test prints the floor and exits 0 or 1, but never writes flash or the result log.
TEST_P(RollbackCheckTest, ShowsTheFloorAndChangesNothing) {
    const CheckCase& c = GetParam();
    prepare(c.floor, c.comment);
    const auto flash_before = snapshot_flash();
    const ChildResult r = run_update({"--test", kPackage});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(snapshot_flash(), flash_before);
    EXPECT_EQ(log_text(), "<no log>");
}

// Index 3 equal to floor 3 is accepted. An unreadable floor refuses even index 3, and the floor
// line then shows why it is unknown.
const CheckCase kChecks[] = {
    {.title = "accepted", .floor = "3", .comment = "rollback:3", .status = 0, .out = "rollback floor: 3\n", .err = ""},
    {.title = "below",
     .floor = "3",
     .comment = "rollback:2",
     .status = 1,
     .out = "rollback floor: 3\n",
     .err = "update: /dev/shm/updateFM.bin: package rollback index below floor!: /dev/shm/updateFM.bin: rollback "
            "index 2 is below this device's rollback floor 3\n"},
    {.title = "floor_unreadable",
     .floor = "three",
     .comment = "rollback:3",
     .status = 1,
     .out = "rollback floor: unknown (environment variable upfw_rollback is not a number from 0 to 4294967295)\n",
     .err = "update: /dev/shm/updateFM.bin: package rollback index below floor!: /dev/shm/updateFM.bin: rollback "
            "floor unknown: environment variable upfw_rollback is not a number from 0 to 4294967295\n"},
};
INSTANTIATE_TEST_SUITE_P(Floors, RollbackCheckTest, ::testing::ValuesIn(kChecks), ByTitle{});

}  // namespace
}  // namespace upfw::test

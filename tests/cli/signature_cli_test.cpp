// The update program with a key provisioned: a package whose signature does
// not verify is refused by every action that writes flash or extracts, before
// anything is written; the listing tells whether the signature verifies.
#include <gtest/gtest.h>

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

constexpr int kLastMtd = 9;

struct ActionCase {
    const char* title;
    std::vector<std::string> options;
};

class SignatureCliTest : public CliTest {
protected:
    SigningKeys keys;
    std::vector<std::uint8_t> package_bytes;

    SignatureCliTest() {
        write_env(kBank1Env);
        const std::array<std::vector<std::uint8_t>, 7> images = {
            pattern(3000, 1), pattern(5000, 2), pattern(9000, 3), pattern(100, 4), pattern(1000, 5), pattern(3000, 6),
            {}};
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
        package_bytes = sim.read_file(kPackage).value_or(std::vector<std::uint8_t>{});
    }

    void provision_key() { keys.provision(sim); }
    void sign(Signing how) { keys.sign(sim, how, package_bytes); }

    // Every flash device's bytes, the environment's included.
    std::map<int, std::vector<std::uint8_t>> snapshot_flash() {
        std::map<int, std::vector<std::uint8_t>> all;
        for (int mtd = 0; mtd <= kLastMtd; ++mtd) {
            auto bytes = sim.flash(mtd);
            all[mtd].assign(bytes.begin(), bytes.end());
        }
        return all;
    }

    // Every path under /dev/shm.
    std::set<std::string> shm_files() {
        std::set<std::string> names;
        const std::filesystem::path root = sim.host_path("/dev/shm");
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            names.insert(std::filesystem::relative(entry.path(), root).string());
        }
        return names;
    }

    static std::vector<std::string> with_package(std::vector<std::string> options) {
        options.emplace_back(kPackage);
        return options;
    }
};

const ActionCase kActions[] = {
    {.title = "_u", .options = {"-u"}},
    {.title = "_a", .options = {"-a"}},
    {.title = "_e", .options = {"-e"}},
    {.title = "_u_a", .options = {"-u", "-a"}},
    {.title = "_a_e", .options = {"-a", "-e"}},
    {.title = "_u_e", .options = {"-u", "-e"}},
    {.title = "_u_a_e", .options = {"-u", "-a", "-e"}},
};

class SignatureRefusedTest : public SignatureCliTest,
                             public ::testing::WithParamInterface<std::tuple<SigningCase, ActionCase>> {};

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
    {.title = "good", .signing = Signing::Good, .last_line = "signature: verified with key /etc/upfw/keys/a.pub\n"},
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
    sign(GetParam().signing);
    const ChildResult plain = run_update({"-l", kPackage});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out.find("signature"), std::string::npos) << plain.out;

    provision_key();
    const ChildResult r = run_update({"-l", kPackage});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, plain.err);
    EXPECT_EQ(r.out, plain.out + GetParam().last_line);
}

INSTANTIATE_TEST_SUITE_P(Signatures, SignatureListingTest, ::testing::ValuesIn(kListings), ByTitle{});

}  // namespace
}  // namespace upfw::test

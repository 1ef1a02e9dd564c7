// The update with signed packages: with a key provisioned, every refusal
// leaves flash and environment as they were; and with or without a key, the
// bytes written are the bytes verified, even when the package file changes
// between the verification and the write.
#include <gtest/gtest.h>

#include <string>

#include "support/case_table.h"
#include "support/signing_cases.h"
#include "update_fixture.h"

namespace upfw::test {
namespace {

constexpr std::uint32_t kKernelVersion = 0x49010005;
constexpr std::uint32_t kFsVersion = 0x49090013;

class SignedUpdateTest : public UpdateTest {
protected:
    SigningKeys keys;
    const std::vector<std::uint8_t> kernel = pattern(3 * kPage + 100, 50);
    const std::vector<std::uint8_t> fs = pattern(5 * kPage, 51);
    Package package;

    void SetUp() override {
        install_device(standard_env());
        Slots slots;
        slots[1] = SlotImage{kernel, kKernelVersion, 0};
        slots[2] = SlotImage{fs, kFsVersion, 1};
        package = make_package(slots);
        lay_package(package);
    }
    void provision_key() { keys.provision(sim); }
    void sign(Signing how) { keys.sign(sim, how, package.bytes); }
};

class SignatureRefusalTest : public SignedUpdateTest, public ::testing::WithParamInterface<SigningCase> {};

TEST_P(SignatureRefusalTest, RefusedBeforeAnythingIsWritten) {
    provision_key();
    sign(GetParam().signing);
    const auto flash_before = snapshot_flash();
    const auto env_before = sim.flash_copy(kEnv, 0, sim.geometry(kEnv).size);
    Output o = capture([] { EXPECT_EQ(UPFW_run_update(kPackagePath), RESULT_SIGNATURE_INVALID); });
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, std::string(GetParam().reason) + "\n");
    EXPECT_EQ(snapshot_flash(), flash_before);
    EXPECT_EQ(sim.flash_copy(kEnv, 0, sim.geometry(kEnv).size), env_before);
    EXPECT_TRUE(sim.commands().empty());
}

INSTANTIATE_TEST_SUITE_P(Signatures, SignatureRefusalTest, ::testing::ValuesIn(kBadSignatures), ByTitle{});

TEST_F(SignedUpdateTest, AGoodSignatureIsAcceptedAndTheBankSwitched) {
    provision_key();
    sign(Signing::Good);
    Output o = capture([] { EXPECT_EQ(UPFW_run_update(kPackagePath), RESULT_SUCCESS); });
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(holds_image(kKer2, kernel));
    EXPECT_TRUE(holds_image(kFs2, fs));
    EXPECT_NE(boot_view()["bootargs"].find("ubi.mtd=fs2"), std::string::npos);
}

// The package file is rewritten after the proof pass read it: a byte flips
// after the nth read of the package. An image byte: the chunk holding it
// no longer matches the digest the pass recorded, and nothing of it is
// programmed; the update ends with the file system's write failure (with a
// key, as a bad signature does), no file system record is stored and the
// device keeps booting bank 1. A header byte: the header
// is never read again, so the update acts as the package read (and signed).
struct SwapCase {
    const char* title;
    bool with_key;
    // Reads of the package before the byte flips: the proof pass's (the
    // header, then the images in one read; with a key the signature file's
    // one read first), then the kernel's write.
    int reads_before_change;
    std::uint32_t header_byte;  // flips this header byte; 0: the file system's first byte
    int result;
    const char* message;
};

class SwappedPackageTest : public SignedUpdateTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(SwappedPackageTest, TheChangedImageIsNotRecordedAndTheBankStays) {
    const SwapCase& c = GetParam();
    if (c.with_key) {
        provision_key();
        sign(Signing::Good);
    }
    const std::uint32_t at = c.header_byte != 0 ? c.header_byte : package.header.entries[2].offset;
    sim.change_file_after_reads("updateFM.bin", c.reads_before_change, at, 0x01);
    Output o = capture([&] { EXPECT_EQ(UPFW_run_update(kPackagePath), c.result); });
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    if (c.result == RESULT_SUCCESS) {
        EXPECT_TRUE(holds_image(kFs2, fs));
        EXPECT_NE(boot_view()["bootargs"].find("ubi.mtd=fs2"), std::string::npos);
        return;
    }
    auto view = boot_view();
    EXPECT_EQ(view["bootargs"], kBootargsFs1);
    // Never recorded: no record, or the mark stored before bank 2 was erased.
    EXPECT_TRUE(view.count("fs2") == 0 || view["fs2"] == "name:fs2\tver:0x00000000\tsize:0\tdate:0x00000000 ")
        << view["fs2"];
}

const SwapCase kSwaps[] = {
    {.title = "without_key",
     .with_key = false,
     .reads_before_change = 3,
     .header_byte = 0,
     .result = RESULT_FILESYS_FAILED,
     .message = "Image changed since it was verified: bytes 0x00000000..0x000027ff differ\n"},
    {.title = "with_key",
     .with_key = true,
     .reads_before_change = 4,
     .header_byte = 0,
     .result = RESULT_SIGNATURE_INVALID,
     .message = "Image changed since it was verified: bytes 0x00000000..0x000027ff differ\n"},
    // A header byte changed after the pass: never read again, it has no
    // effect; the update is the signed package's.
    {.title = "with_key_header_after_the_pass",
     .with_key = true,
     .reads_before_change = 3,
     .header_byte = 1000,
     .result = RESULT_SUCCESS,
     .message = ""},
};
INSTANTIATE_TEST_SUITE_P(Swaps, SwappedPackageTest, ::testing::ValuesIn(kSwaps), ByTitle{});

// A slot with an offset and size but no name is not verified, so it is not
// written either: without its kernel the update stops before any write.
TEST_F(SignedUpdateTest, ANamelessSlotIsNeitherVerifiedNorWritten) {
    PackageHeader header = package.header;
    header.entries[1].name[0] = '\0';
    encode_package_header(header, std::span<std::uint8_t, UPFW_HEADER_SIZE>(package.bytes.data(), UPFW_HEADER_SIZE));
    lay_package(package);
    const auto flash_before = snapshot_flash();
    Output o = capture([] { EXPECT_EQ(UPFW_run_update(kPackagePath), RESULT_KERNEL_FAILED); });
    EXPECT_NE(o.err.find("No kernel image!\n"), std::string::npos);
    EXPECT_EQ(snapshot_flash(), flash_before);
}

}  // namespace
}  // namespace upfw::test

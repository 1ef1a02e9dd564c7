// Rollback protection on the simulated device: with a key provisioned, a
// signed package whose rollback index is below the device's floor is refused
// by the update and the extraction before anything is written; a successful
// update raises the floor in the save that switches the banks; without a
// key the floor is neither read nor written.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "../package/minisign_files.h"
#include "support/case_table.h"
#include "update_fixture.h"

namespace upfw::test {
namespace {

constexpr std::uint32_t kKernelVersion = 0x49010005;
constexpr std::uint32_t kFsVersion = 0x49090013;
constexpr const char* kFloorVar = "upfw_rollback";
constexpr const char* kExtracted = "/dev/shm/update";

class RollbackTest : public UpdateTest {
protected:
    TestKey key = TestKey::make(1, 0xA1);
    const std::vector<std::uint8_t> kernel = pattern(3 * kPage + 100, 70);
    const std::vector<std::uint8_t> fs = pattern(5 * kPage, 71);
    Package package;

    // The device with `floor` as its variable's value (none when empty),
    // the package laid and signed with `comment` as its trusted comment.
    void prepare(std::optional<std::string> floor, std::string_view comment, bool with_key = true) {
        EnvVars vars = standard_env();
        if (floor) vars.emplace_back(kFloorVar, *floor);
        install_device(vars);
        Slots slots;
        slots[1] = SlotImage{kernel, kKernelVersion, 0};
        slots[2] = SlotImage{fs, kFsVersion, 1};
        slots[3] = SlotImage{pattern(300, 72), 0, 0};  // the updater command
        package = make_package(slots);
        lay_package(package);
        sim.write_file(kSigPath, sign_file(key, package.bytes, comment).text());
        if (with_key) {
            sim.make_dir(kKeyDir);
            sim.write_file(std::string(kKeyDir) + "/a.pub", key.pub_file());
        }
    }

    // The floor variable as a fresh boot loads it; empty when absent.
    std::optional<std::string> stored_floor() {
        env_deinit();
        if (env_init() != 0) return std::nullopt;
        const char* value = hs_getenv(kFloorVar);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }

    bool switched_to_bank2() { return boot_view()["bootargs"].find("ubi.mtd=fs2") != std::string::npos; }
};

// ---- The update against the floor -------------------------------------------

struct UpdateCase {
    const char* title;
    std::optional<std::string> floor;  // the variable before; none: absent
    const char* comment;               // the signed trusted comment
    int result;
    const char* err;                   // stderr, exactly
    std::optional<std::string> floor_after;
};

class RollbackUpdateTest : public RollbackTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(RollbackUpdateTest, TheFloorDecidesAndRisesOnlyWithTheBankSwitch) {
    const UpdateCase& c = GetParam();
    prepare(c.floor, c.comment);
    const auto flash_before = snapshot_flash();
    const auto env_before = sim.flash_copy(kEnv, 0, sim.geometry(kEnv).size);
    Output o = capture([] { EXPECT_EQ(UPFW_run_update(kPackagePath), GetParam().result); });
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(stored_floor(), c.floor_after);
    if (c.result == RESULT_SUCCESS) {
        EXPECT_TRUE(switched_to_bank2());
        EXPECT_TRUE(holds_image(kFs2, fs));
    } else {
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(snapshot_flash(), flash_before);
        EXPECT_EQ(sim.flash_copy(kEnv, 0, sim.geometry(kEnv).size), env_before);
        EXPECT_TRUE(sim.commands().empty());
    }
}

const UpdateCase kUpdates[] = {
    {.title = "below_the_floor",
     .floor = "3",
     .comment = "timestamp:1767323045\tfile:updateFM.bin\trollback:2",
     .result = RESULT_ROLLBACK_REFUSED,
     .err = "/dev/shm/updateFM.bin: rollback index 2 is below this device's rollback floor 3\n",
     .floor_after = "3"},
    {.title = "no_token_below_a_floor",
     .floor = "1",
     .comment = "timestamp:1767323045\tfile:updateFM.bin\thashed",
     .result = RESULT_ROLLBACK_REFUSED,
     .err = "/dev/shm/updateFM.bin: rollback index 0 is below this device's rollback floor 1\n",
     .floor_after = "1"},
    {.title = "equal_keeps_the_floor",
     .floor = "3",
     .comment = "rollback:3",
     .result = RESULT_SUCCESS,
     .err = "",
     .floor_after = "3"},
    {.title = "above_raises_the_floor",
     .floor = "3",
     .comment = "release 9.1 rollback:4",
     .result = RESULT_SUCCESS,
     .err = "",
     .floor_after = "4"},
    {.title = "highest_index",
     .floor = "4294967294",
     .comment = "rollback:4294967295",
     .result = RESULT_SUCCESS,
     .err = "",
     .floor_after = "4294967295"},
    {.title = "no_token_no_floor_stores_nothing",
     .floor = std::nullopt,
     .comment = "timestamp:1767323045\tfile:updateFM.bin\thashed",
     .result = RESULT_SUCCESS,
     .err = "",
     .floor_after = std::nullopt},
    {.title = "first_index_on_a_device_without_floor",
     .floor = std::nullopt,
     .comment = "rollback:1",
     .result = RESULT_SUCCESS,
     .err = "",
     .floor_after = "1"},
    {.title = "malformed_token",
     .floor = std::nullopt,
     .comment = "rollback:3a",
     .result = RESULT_SIGNATURE_INVALID,
     .err = "/dev/shm/updateFM.bin.minisig: trusted comment: \"rollback:3a\" is not a rollback index from 0 to "
            "4294967295\n",
     .floor_after = std::nullopt},
    {.title = "token_out_of_range",
     .floor = std::nullopt,
     .comment = "rollback:4294967296",
     .result = RESULT_SIGNATURE_INVALID,
     .err = "/dev/shm/updateFM.bin.minisig: trusted comment: \"rollback:4294967296\" is not a rollback index from 0 "
            "to 4294967295\n",
     .floor_after = std::nullopt},
    {.title = "token_twice",
     .floor = "1",
     .comment = "rollback:5 rollback:5",
     .result = RESULT_SIGNATURE_INVALID,
     .err = "/dev/shm/updateFM.bin.minisig: trusted comment gives the rollback index twice\n",
     .floor_after = "1"},
    {.title = "floor_not_a_number",
     .floor = "3x",
     .comment = "rollback:9",
     .result = RESULT_ROLLBACK_REFUSED,
     .err = "/dev/shm/updateFM.bin: rollback floor unknown: environment variable upfw_rollback is not a number "
            "from 0 to 4294967295\n",
     .floor_after = "3x"},
};
INSTANTIATE_TEST_SUITE_P(Floors, RollbackUpdateTest, ::testing::ValuesIn(kUpdates), ByTitle{});

// Without a key the token and the floor mean nothing: the update runs as
// ever, and the variable is left as it was.
TEST_F(RollbackTest, WithoutAKeyTheFloorIsNeitherHeldNorRaised) {
    for (const char* comment : {"rollback:1", "rollback:9", "rollback:bad"}) {
        SCOPED_TRACE(comment);
        prepare("5", comment, /*with_key=*/false);
        Output o = capture([] { EXPECT_EQ(UPFW_run_update(kPackagePath), RESULT_SUCCESS); });
        EXPECT_EQ(o.err, "");
        EXPECT_TRUE(switched_to_bank2());
        EXPECT_EQ(stored_floor(), "5");
    }
}

// An update that fails after writing the kernel does not switch the bank,
// and so does not raise the floor: the erase of the new file system fails.
TEST_F(RollbackTest, AFailedUpdateLeavesTheFloor) {
    prepare("3", "rollback:4");
    sim.fail_nth(sim::Op::Run, 1, EIO, "/dev/mtd6");
    capture([] { EXPECT_EQ(UPFW_run_update(kPackagePath), RESULT_FILESYS_FAILED); });
    EXPECT_TRUE(holds_image(kKer2, kernel));
    EXPECT_FALSE(switched_to_bank2());
    EXPECT_EQ(stored_floor(), "3");
}

// ---- Extraction ---------------------------------------------------------------

struct ExtractCase {
    const char* title;
    const char* comment;
    int result;
    bool extracted;
};

class RollbackExtractTest : public RollbackTest, public ::testing::WithParamInterface<ExtractCase> {};

TEST_P(RollbackExtractTest, ExtractionIsHeldAgainstTheFloorAndNeverRaisesIt) {
    prepare("3", GetParam().comment);
    Output o = capture([] { EXPECT_EQ(UPFW_analysis_img(kPackagePath, 0), GetParam().result); });
    EXPECT_EQ(sim.read_file(kExtracted).has_value(), GetParam().extracted) << o.err;
    EXPECT_EQ(stored_floor(), "3");
    EXPECT_FALSE(switched_to_bank2());
}

const ExtractCase kExtractions[] = {
    {.title = "below", .comment = "rollback:2", .result = RESULT_ROLLBACK_REFUSED, .extracted = false},
    {.title = "equal", .comment = "rollback:3", .result = 0, .extracted = true},
    {.title = "above", .comment = "rollback:7", .result = 0, .extracted = true},
};
INSTANTIATE_TEST_SUITE_P(Floors, RollbackExtractTest, ::testing::ValuesIn(kExtractions), ByTitle{});

// ---- Switching back, and the device maker's setter ------------------------------

// A switch back to the old bank keeps the floor the update raised: the old
// bank's package stays refused from then on.
TEST_F(RollbackTest, SwitchingBackDoesNotLowerTheFloor) {
    prepare("3", "rollback:4");
    capture([] { EXPECT_EQ(UPFW_run_update(kPackagePath), RESULT_SUCCESS); });
    load_env();
    capture([] { EXPECT_EQ(set_env_boot(1), 0); });
    EXPECT_FALSE(switched_to_bank2());
    EXPECT_EQ(stored_floor(), "4");
}

TEST_F(RollbackTest, TheLibrarySetterLowersAndTheGetterReads) {
    prepare(std::nullopt, "rollback:2");
    unsigned int floor = 99;
    EXPECT_EQ(UPFW_get_rollback_floor(&floor), 0);
    EXPECT_EQ(floor, 0u);  // absent
    EXPECT_EQ(UPFW_set_rollback_floor(7), 0);
    EXPECT_EQ(stored_floor(), "7");
    EXPECT_EQ(UPFW_get_rollback_floor(&floor), 0);
    EXPECT_EQ(floor, 7u);
    capture([] { EXPECT_EQ(UPFW_run_update(kPackagePath), RESULT_ROLLBACK_REFUSED); });

    EXPECT_EQ(UPFW_set_rollback_floor(2), 0);  // lowered on purpose
    EXPECT_EQ(UPFW_get_rollback_floor(&floor), 0);
    EXPECT_EQ(floor, 2u);
    capture([] { EXPECT_EQ(UPFW_run_update(kPackagePath), RESULT_SUCCESS); });

    EXPECT_EQ(UPFW_get_rollback_floor(nullptr), -1);
    env_deinit();
    EXPECT_EQ(UPFW_get_rollback_floor(&floor), -1);  // no environment loaded
    EXPECT_EQ(UPFW_set_rollback_floor(1), -1);
}

}  // namespace
}  // namespace upfw::test

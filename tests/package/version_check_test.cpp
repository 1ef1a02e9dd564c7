// The compatibility policy: which packages a device takes, which probes it
// runs to decide, in which order, and when it leaves its marker file.
#include <cstdio>
#include <optional>

#include "bootcfg/device_facts.h"
#include "common/transcript.h"
#include "chip/model_query.h"
#include "chip/pse_probe.h"
#include "package/version_check.h"
#include "package_fixture.h"
#include "support/case_table.h"
#include "upfw.h"

namespace upfw::test {
namespace {

// v builds a version word with 0x49 in the top byte and major, minor and patch below it, so v(9,
// 0, 19) is 0x49090013; a part above 255 would spill into the byte above it.
constexpr std::uint32_t v(unsigned maj, unsigned min, unsigned pat) { return 0x49000000u | maj << 16 | min << 8 | pat; }

// What the device is.
struct Device {
    // The uboot record sets the device's platform byte for rule 1; 0 writes no record at all.
    std::uint32_t uboot = 0x4901000A;  // 0: no record
    // fs1 and fs2 are the two installed file-system versions; which of them counts as current
    // follows bootargs, as the fs1 and fs2 cases below show.
    std::uint32_t fs1 = v(9, 0, 19);
    std::uint32_t fs2 = 0;
    std::string bootargs = "mem=512M console=ttyAMA0 ubi.mtd=fs1 root=ubi0:rootfs";
    // oem_db and special_oem create the two files whose presence the policy checks.
    bool oem_db = false;
    bool special_oem = false;
    // chipinfo and flashtype become environment variables only when set; an empty model makes the
    // simulated command print no line.
    std::optional<std::string> model;  // first line of qvchip_update; none: it prints nothing
    std::optional<std::string> chipinfo;
    std::optional<std::string> flashtype;
    // adapter and pse shape the simulated I2C bus that the PSE probe opens on a QVR3301.
    sim::I2cAdapter adapter = sim::I2cAdapter::Platform;
    bool pse = false;
};

// What the package carries.
struct Offer {
    // fs is the version of the package's fs image and the one printed on the version line; bld and
    // bld2 are the boot loader versions in slots 0 and 5, where 0 leaves the slot unnamed.
    std::uint32_t fs;
    std::uint32_t bld = 0x4901000A;
    std::uint32_t bld2 = 0x4901010A;
};

// Probe events as the recorder writes them.
const std::string kOpenPackage = std::string("open ") + kPackage;
const std::string kOemDb = "access /mnt/nand2/oem.db";
const std::string kSpecialOem = "access /opt/app/bin/special_oem.cfg";
const std::string kQuery = "popen qvchip_update";
const std::string kQueryDone = "pclose qvchip_update";
const std::string kBus = "open /dev/i2c-0";
const std::string kTouch = "run touch /mnt/nand/updb.cfg";
constexpr const char* kMarker = "/mnt/nand/updb.cfg";

// events joins its lists in the order given, so an expected sequence can be built from shared
// pieces.
std::vector<std::string> events(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}
// One model run is a popen and a pclose of the query command.
const std::vector<std::string> kQueryRun = {kQuery, kQueryDone};
// The model questions of rules 7, 8, 10 and 11 on a device that is not a
// QVR3301: one check is one run, so the first starts the command and the
// others answer from its line.
const std::vector<std::string> kFourQueries = kQueryRun;
// The same on a QVR3301: the PSE probe opens the bus after the one query.
const std::vector<std::string> kFourQueries3301 = events({kQueryRun, {kBus}});

class PolicyTest : public SimTest {
protected:
    // The directories are created first so the package, OEM files and marker can be written into
    // the simulated tree.
    PolicyTest() {
        sim.make_dir("/dev/shm");
        sim.make_dir("/mnt/nand");
        sim.make_dir("/mnt/nand2");
        sim.make_dir("/opt/app/bin");
    }
    // env_deinit releases the environment that set_up loaded, so nothing carries over into the
    // next case.
    ~PolicyTest() override { env_deinit(); }

    void set_up(const Device& d, const Offer& o) {
        // bootcmd is always present; bootargs comes from the Device.
        EnvVars vars = {{"bootargs", d.bootargs}, {"bootcmd", "nand read 0x82000000 ker1 0x400000;bootm"}};
        // record writes name, version, a fixed 1 MiB size and date into a tab-separated line with
        // a trailing space; a zero version writes no record, so that version is simply missing.
        auto record = [&](const char* name, std::uint32_t version) {
            if (version == 0) return;
            char text[128];
            std::snprintf(text, sizeof text, "name:%s\tver:0x%08x\tsize:%u\tdate:0x%08x ", name, version, 1048576u,
                          0x07E80111u);
            vars.emplace_back(name, text);
        };
        record("uboot", d.uboot);
        record("fs1", d.fs1);
        record("fs2", d.fs2);
        if (d.chipinfo) vars.emplace_back("chipinfo", *d.chipinfo);
        if (d.flashtype) vars.emplace_back("flashtype", *d.flashtype);
        write_env(vars);
        // env_init's own output is captured and dropped, so it never reaches the output each case
        // compares.
        Output loaded = capture([] { env_init(); });
        if (d.oem_db) sim.write_file("/mnt/nand2/oem.db", std::string_view("db"));
        if (d.special_oem) sim.write_file("/opt/app/bin/special_oem.cfg", std::string_view("1"));
        sim.set_model_line(d.model);
        sim.set_i2c_adapter(d.adapter);
        sim.set_pse_present(d.pse);

        PackageImage p;
        // Slots 0 and 5 carry only a version and name, with zero offset and size; only the header
        // is written, so the image bytes behind it are absent.
        p.entries[0] = {0, 0, o.bld, 0, 0, 0, o.bld == 0 ? "" : "bld", 0};
        // The fs entry in slot 2 carries the offered version.
        p.entries[2] = {2048, 2048, o.fs, 0, 1, 0x07E80111, "fs", 0};
        p.entries[5] = {0, 0, o.bld2, 0, 0, 0, o.bld2 == 0 ? "" : "bld2", 0};
        sim.write_file(kPackage, p.header());
    }
};

// out is compared after the "version = " line, events after the package open, and marker says
// whether the marker file must exist afterwards.
struct PolicyCase {
    const char* title;
    Device device;
    Offer offer;
    int result;
    std::string out;  // after the "version = " line
    std::vector<std::string> events;
    bool marker = false;
};
void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.title; }

class PolicyRuleTest : public PolicyTest, public ::testing::WithParamInterface<PolicyCase> {};

// Every case checks the return code, the exact stdout, an empty stderr, the full probe order, the
// marker file and that no descriptor is left open.
TEST_P(PolicyRuleTest, DecidesWithItsMessageProbesAndMarker) {
    const PolicyCase& c = GetParam();
    set_up(c.device, c.offer);
    CallRecorder calls(sim);
    Output o = capture([&] { EXPECT_EQ(UPFW_version_check(kPackage), c.result); });

    // The version line takes the low three bytes of the offered version, so v(9, 0, 19) prints
    // "version = 9.0.19".
    char version_line[64];
    std::snprintf(version_line, sizeof version_line, "version = %u.%u.%u\n", (c.offer.fs >> 16) & 0xFF,
                  (c.offer.fs >> 8) & 0xFF, c.offer.fs & 0xFF);
    EXPECT_EQ(o.out, version_line + c.out);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(calls.events(), events({{kOpenPackage}, c.events}));
    EXPECT_EQ(sim.exists(kMarker), c.marker);
    EXPECT_EQ(calls.open_descriptors(), 0);
}

// with works on a copy and returns it, so each preset below derives from another without changing
// it.
Device with(Device d, auto&& change) {
    change(d);
    return d;
}

// kPlain is a 9.0.19 device on fs1 with the default uboot record, no model line and no OEM files.
const Device kPlain{};
const Device k7x9 = with(kPlain, [](Device& d) { d.fs1 = v(7, 1, 9); });
const Device k8x1 = with(kPlain, [](Device& d) { d.fs1 = v(8, 0, 1); });
const Device kOem7 = with(k7x9, [](Device& d) { d.oem_db = true; });
const Device kOemSpecial7 = with(kOem7, [](Device& d) { d.special_oem = true; });
const Device kOem8 = with(k8x1, [](Device& d) { d.oem_db = true; });
const Device kOemSpecial8 = with(kOem8, [](Device& d) { d.special_oem = true; });
const Device k4410 = with(k7x9, [](Device& d) { d.model = "QVR4410-8P board rev 2"; });
const Device k7717 = with(kPlain, [](Device& d) { d.model = "QVR7717"; });
const Device k3302Unc = with(kPlain, [](Device& d) {
    d.model = "QVR3302";
    d.chipinfo = "QVR330202H10EUN00000S13155100010";
});
// k3302 differs from k3302Unc only at index 14 of chipinfo ('X' for 'N'), the character the UNC
// cases below turn on.
const Device k3302 = with(k3302Unc, [](Device& d) { d.chipinfo = "QVR330202H10EUX00000S13155100010"; });
// A QVR3301 with the chip present; the default adapter is Platform.
const Device k3301 = with(kPlain, [](Device& d) {
    d.model = "QVR3301";
    d.pse = true;
});
const Device kMx35 = with(kPlain, [](Device& d) { d.flashtype = "MX35LF2G24AD"; });

// The line the probe prints when the chip answers.
const std::string kPse804ar = "pse is ir804ar!!!\n";

INSTANTIATE_TEST_SUITE_P(
    Rules, PolicyRuleTest,
    ::testing::Values(
        // Rule 1: the package's boot loaders must be for this platform.
        PolicyCase{.title = "PlatformMismatch", .device = with(kPlain, [](Device& d) { d.uboot = 0x4A01000A; }),
                   .offer = {v(9, 0, 19)}, .result = -1, .out = "platform dismatch !\n", .events = {}},
        PolicyCase{.title = "SecondBootLoaderMatches", .device = with(kPlain, [](Device& d) { d.uboot = 0x4A01000A; }),
                   .offer = {v(9, 0, 19), 0x4901000A, 0x4A01010A}, .result = 0, .out = "", .events = kFourQueries},
        PolicyCase{.title = "NoBootLoadersOnAPlatformZeroDevice",
                   .device = with(kPlain, [](Device& d) { d.uboot = 0; }), .offer = {v(9, 0, 19), 0, 0}, .result = 0,
                   .out = "", .events = kFourQueries},
        PolicyCase{.title = "NoBootLoadersOnThisPlatform", .device = kPlain, .offer = {v(9, 0, 19), 0, 0}, .result = -1,
                   .out = "platform dismatch !\n", .events = {}},
        // Rule 2: OEM devices within 7.x.
        PolicyCase{.title = "Oem7To7AcceptedAtOnceEvenWhereAModelRuleWouldRefuse",
                   .device = with(k4410, [](Device& d) { d.oem_db = true; }), .offer = {v(7, 1, 8)}, .result = 0,
                   .out = "", .events = {kOemDb}},
        PolicyCase{.title = "OemSpecial7To70Refused", .device = kOemSpecial7, .offer = {v(7, 0, 5)}, .result = -1,
                   .out = "OEM special do not support update 7.0.x \n", .events = {kOemDb, kSpecialOem}},
        PolicyCase{.title = "Oem7To70WithoutSpecialAccepted", .device = kOem7, .offer = {v(7, 0, 5)}, .result = 0,
                   .out = "", .events = {kOemDb, kSpecialOem}},
        // Rule 3: 7.x to 8.x only for special OEMs, and then without the marker.
        PolicyCase{.title = "Oem7To8Refused", .device = kOem7, .offer = {v(8, 0, 1)}, .result = -1,
                   .out = "OEM do not support update 7.x to 8.x \n", .events = {kOemDb, kSpecialOem}},
        PolicyCase{.title = "OemSpecial7To8AcceptedWithoutMarker", .device = kOemSpecial7, .offer = {v(8, 0, 1)},
                   .result = 0, .out = "", .events = {kOemDb, kSpecialOem}},
        PolicyCase{.title = "Plain7To8AcceptedWithMarker", .device = k7x9, .offer = {v(8, 0, 1)}, .result = 0,
                   .out = "", .events = events({{kOemDb}, kFourQueries, {kTouch}}), .marker = true},
        // Rule 4.
        PolicyCase{.title = "Oem8To7Refused", .device = kOem8, .offer = {v(7, 1, 9)}, .result = -1,
                   .out = "OEM do not support update 8.x to 7.x \n", .events = {kOemDb}},
        PolicyCase{.title = "Plain8To7Accepted", .device = k8x1, .offer = {v(7, 1, 9)}, .result = 0, .out = "",
                   .events = events({{kOemDb}, kFourQueries})},
        // Rule 5.
        PolicyCase{.title = "Oem8To9Refused", .device = kOem8, .offer = {v(9, 0, 19)}, .result = -1,
                   .out = "OEM do not support update 8.x to 9.x \n", .events = {kOemDb, kSpecialOem}},
        PolicyCase{.title = "OemSpecial8To9AcceptedAtOnce", .device = kOemSpecial8, .offer = {v(9, 0, 19)}, .result = 0,
                   .out = "", .events = {kOemDb, kSpecialOem}},
        // Rule 6: no way back below 9.
        PolicyCase{.title = "Back9To8Refused", .device = kPlain, .offer = {v(8, 0, 1)}, .result = -1,
                   .out = "do not support back to < 9.0.x from 9.0.x. \n", .events = {}},
        PolicyCase{.title = "TenOverNinePasses", .device = kPlain, .offer = {v(10, 0, 0)}, .result = 0, .out = "",
                   .events = kFourQueries},
        PolicyCase{.title = "CurrentIsFs2WhenBootargsNameIt",
                   .device = with(k7x9, [](Device& d) {
                       // fs2 holds 9.0.19 and bootargs name ubi.mtd=fs2, so the current version is
                       // 9 and going back to 8 is refused even though fs1 is 7.1.9.
                       d.fs2 = v(9, 0, 19);
                       d.bootargs = "mem=512M ubi.mtd=fs2 root=ubi0:rootfs";
                   }),
                   .offer = {v(8, 0, 1)}, .result = -1, .out = "do not support back to < 9.0.x from 9.0.x. \n",
                   .events = {}},
        PolicyCase{.title = "CurrentIsFs1WhenBootargsNameNeither",
                   .device = with(k7x9, [](Device& d) {
                       // With no ubi.mtd in bootargs, fs1 at 7.1.9 is taken as current, so the
                       // same 8.0.1 package goes through as 7 to 8 and leaves the marker.
                       d.fs2 = v(9, 0, 19);
                       d.bootargs = "mem=512M console=ttyAMA0";
                   }),
                   .offer = {v(8, 0, 1)}, .result = 0, .out = "", .events = events({{kOemDb}, kFourQueries, {kTouch}}),
                   .marker = true},
        // Rule 7.
        PolicyCase{.title = "4410Refuses7x8Over7x9", .device = k4410, .offer = {v(7, 1, 8)}, .result = -1,
                   .out = "4410 do not support update 7.x.9+ to 7.x.8- \n", .events = {kOemDb, kQuery, kQueryDone}},
        PolicyCase{.title = "4410Accepts7x8Over7x8", .device = with(k4410, [](Device& d) { d.fs1 = v(7, 1, 8); }),
                   .offer = {v(7, 1, 8)}, .result = 0, .out = "", .events = events({{kOemDb}, kFourQueries})},
        // Rule 8: the model rules concern major 9 only, whatever the current version.
        PolicyCase{.title = "7717Refuses9x9", .device = k7717, .offer = {v(9, 0, 9)}, .result = -1,
                   .out = "7717 do not support update 9+.x.10+ to 9-.x.10- \n",
                   .events = kQueryRun},
        PolicyCase{.title = "7717Accepts9x10", .device = k7717, .offer = {v(9, 0, 10)}, .result = 0, .out = "",
                   .events = kFourQueries},
        PolicyCase{.title = "7717Accepts10x0", .device = k7717, .offer = {v(10, 0, 0)}, .result = 0, .out = "",
                   .events = kFourQueries},
        // Rule 9: the UNC/UNPC variant by its identity string.
        PolicyCase{.title = "3302UncRefuses9x14", .device = k3302Unc, .offer = {v(9, 0, 14)}, .result = -1,
                   .out = "3302UNC/UNPC do not support update 9+.x.15+ to 9.x.15- \n",
                   .events = kQueryRun},
        PolicyCase{.title = "3302UncAccepts9x15", .device = k3302Unc, .offer = {v(9, 0, 15)}, .result = 0, .out = "",
                   .events = kFourQueries},
        PolicyCase{.title = "FifteenCharacterChipinfoIsUnc",
                   .device = with(kPlain, [](Device& d) { d.chipinfo = "QVR3302xxxxxxxN"; }), .offer = {v(9, 0, 14)},
                   .result = -1, .out = "3302UNC/UNPC do not support update 9+.x.15+ to 9.x.15- \n",
                   .events = kQueryRun},
        PolicyCase{.title = "FourteenCharacterChipinfoIsNotUnc",
                   .device = with(kPlain, [](Device& d) { d.chipinfo = "QVR3302xxxxxxx"; }), .offer = {v(9, 0, 14)},
                   .result = 0, .out = "", .events = kFourQueries},
        PolicyCase{.title = "ChipinfoExaminedWithinSixtyFourCharacters",
                   .device = with(kPlain, [](Device& d) {
                       // 14 + 1 + 42 + 7 is 64 characters, with 'N' at index 14 and "QVR3302" in
                       // the last seven, so both still fall within what is examined.
                       d.chipinfo = std::string(14, 'x') + "N" + std::string(42, 'x') + "QVR3302";
                   }),
                   .offer = {v(9, 0, 14)}, .result = -1,
                   .out = "3302UNC/UNPC do not support update 9+.x.15+ to 9.x.15- \n",
                   .events = kQueryRun},
        PolicyCase{.title = "ChipinfoBeyondSixtyFourCharactersIgnored",
                   .device = with(kPlain, [](Device& d) {
                       // One more filler character makes 65, pushing the last character of
                       // "QVR3302" outside the first 64, so the device is not treated as UNC and
                       // 9.0.14 is accepted.
                       d.chipinfo = std::string(14, 'x') + "N" + std::string(43, 'x') + "QVR3302";
                   }),
                   .offer = {v(9, 0, 14)}, .result = 0, .out = "", .events = kFourQueries},
        // Rule 10.
        PolicyCase{.title = "3302Refuses9x11", .device = k3302, .offer = {v(9, 0, 11)}, .result = -1,
                   .out = "3302 do not support update 9+.x.12+ to 9.x.12- \n",
                   .events = kQueryRun},
        PolicyCase{.title = "3302Accepts9x12", .device = k3302, .offer = {v(9, 0, 12)}, .result = 0, .out = "",
                   .events = kFourQueries},
        // Rule 11: the probe runs (and prints) whenever the model is a QVR3301.
        PolicyCase{.title = "3301Ir804arRefuses9x13", .device = k3301, .offer = {v(9, 0, 13)}, .result = -1,
                   .out = kPse804ar + "3301_ir804ar do not support update 9+.x.14+ to 9.x.14- \n",
                   .events = kFourQueries3301},
        PolicyCase{.title = "3301Ir804arAccepts9x14", .device = k3301, .offer = {v(9, 0, 14)}, .result = 0,
                   .out = kPse804ar, .events = kFourQueries3301},
        PolicyCase{.title = "3301Ir804aAccepts9x13", .device = with(k3301, [](Device& d) { d.pse = false; }),
                   .offer = {v(9, 0, 13)}, .result = 0, .out = "pse is ir804a!!!\n", .events = kFourQueries3301},
        PolicyCase{.title = "3301WithoutBusCountsAsIr804ar",
                   .device = with(k3301, [](Device& d) { d.adapter = sim::I2cAdapter::Absent; }),
                   .offer = {v(9, 0, 13)}, .result = -1,
                   .out = "Unable to open i2c bus 2!!!\n3301_ir804ar do not support update 9+.x.14+ to 9.x.14- \n",
                   .events = kFourQueries3301},
        PolicyCase{.title = "3301Ir804arOnAStandardAdapter",
                   .device = with(k3301, [](Device& d) { d.adapter = sim::I2cAdapter::Standard; }),
                   .offer = {v(9, 0, 13)}, .result = -1,
                   .out = kPse804ar + "3301_ir804ar do not support update 9+.x.14+ to 9.x.14- \n",
                   .events = kFourQueries3301},
        PolicyCase{.title = "3301Ir804aOnAStandardAdapter",
                   .device = with(k3301, [](Device& d) {
                       // On the Standard adapter with no chip the probe answers ir804a, so 9.0.13
                       // is taken and only the probe's line is printed.
                       d.adapter = sim::I2cAdapter::Standard;
                       d.pse = false;
                   }),
                   .offer = {v(9, 0, 13)}, .result = 0, .out = "pse is ir804a!!!\n", .events = kFourQueries3301},
        // Rule 12.
        PolicyCase{.title = "NewFlashRefuses9x14", .device = kMx35, .offer = {v(9, 0, 14)}, .result = -1,
                   .out = "new flash[MX35LF2G24AD] do not support update 9+.x.15+ to 9.x.15- \n",
                   .events = kFourQueries},
        PolicyCase{.title = "NewFlashAccepts9x15", .device = kMx35, .offer = {v(9, 0, 15)}, .result = 0, .out = "",
                   .events = kFourQueries},
        PolicyCase{.title = "LongerFlashTypeIsNotTheNewFlash",
                   .device = with(kPlain, [](Device& d) { d.flashtype = "MX35LF2G24ADXY"; }), .offer = {v(9, 0, 14)},
                   .result = 0, .out = "", .events = kFourQueries},
        // The model line is searched in its first 63 characters only.
        PolicyCase{.title = "ModelNamedWithinSixtyThreeCharacters",
                   .device = with(kPlain, [](Device& d) { d.model = std::string(56, '-') + "QVR7717"; }),
                   .offer = {v(9, 0, 9)}, .result = -1, .out = "7717 do not support update 9+.x.10+ to 9-.x.10- \n",
                   .events = kQueryRun},
        PolicyCase{.title = "ModelNamedBeyondSixtyThreeCharacters",
                   .device = with(kPlain, [](Device& d) { d.model = std::string(57, '-') + "QVR7717"; }),
                   .offer = {v(9, 0, 9)}, .result = 0, .out = "", .events = kFourQueries}),
    ByTitle{});

// Both a missing package and one a byte short of the header are refused, and the only recorded
// events are the two opens, so no device probe runs.
TEST_F(PolicyTest, UnreadablePackageIsRefusedBeforeTheDeviceIsAsked) {
    set_up(kPlain, {v(9, 0, 19)});
    CallRecorder calls(sim);
    Output missing = capture([] { EXPECT_EQ(UPFW_version_check("/dev/shm/none.bin"), -1); });
    EXPECT_EQ(missing.err, "open output imager: No such file or directory\n");
    sim.write_file(kPackage, std::vector<std::uint8_t>(2047, 0));
    Output short_package = capture([] { EXPECT_EQ(UPFW_version_check(kPackage), -1); });
    EXPECT_EQ(short_package.out, "");
    // A header one byte short is reported with the ENODATA text, just as verification reports it.
    EXPECT_EQ(short_package.err, "read output imager: No data available\n");
    EXPECT_EQ(calls.events(), (std::vector<std::string>{"open /dev/shm/none.bin", kOpenPackage}));
    EXPECT_EQ(calls.open_descriptors(), 0);
}

// A single 2048-byte read proves that only the header is read.
TEST_F(PolicyTest, PackageIsReadAsAHeaderOnly) {
    // The image data behind the header is neither present nor needed.
    set_up(kPlain, {v(9, 0, 19)});
    CallRecorder calls(sim);
    Output o = capture([] { EXPECT_EQ(UPFW_version_check(kPackage), 0); });
    EXPECT_EQ(calls.reads_of(kPackage), std::vector<std::size_t>{2048});
}

// An existing marker is touched again (the last command run is the touch) and keeps its contents.
TEST_F(PolicyTest, ExistingMarkerIsRenewed) {
    set_up(k7x9, {v(8, 0, 1)});
    sim.write_file(kMarker, std::string_view("kept"));
    Output o = capture([] { EXPECT_EQ(UPFW_version_check(kPackage), 0); });
    EXPECT_EQ(sim.commands().back(), "touch /mnt/nand/updb.cfg");
    EXPECT_EQ(sim.read_file(kMarker), std::vector<std::uint8_t>({'k', 'e', 'p', 't'}));
}

// ---- model queries ---------------------------------------------------------

struct ModelCase {
    // is_4410 is the int that check_is_4410 must return for the line.
    const char* title;
    std::optional<std::string> line;
    int is_4410;
};
void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.title; }

class ModelQueryTest : public PackageTest, public ::testing::WithParamInterface<ModelCase> {};

// Whatever the line says, each call makes exactly one popen and pclose pair.
TEST_P(ModelQueryTest, AnswersFromTheFirstLineOnlyAndClosesThePipe) {
    sim.set_model_line(GetParam().line);
    CallRecorder calls(sim);
    EXPECT_EQ(check_is_4410(), GetParam().is_4410);
    EXPECT_EQ(calls.events(), kQueryRun);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ModelQueryTest,
    ::testing::Values(
        ModelCase{.title = "Named", .line = "QVR4410", .is_4410 = 1},
        ModelCase{.title = "NamedAmongOtherWords", .line = "model: QVR4410-16P v2", .is_4410 = 1},
        ModelCase{.title = "OtherModel", .line = "QVR7717", .is_4410 = 0},
        ModelCase{.title = "PrintsNothing", .line = std::nullopt, .is_4410 = 0},
        ModelCase{.title = "EmptyLine", .line = "", .is_4410 = 0},
        ModelCase{.title = "LastCharactersOfTheFirst63", .line = std::string(56, ' ') + "QVR4410", .is_4410 = 1},
        ModelCase{.title = "CutAt63Characters", .line = std::string(57, ' ') + "QVR4410", .is_4410 = 0}),
    ByTitle{});

TEST_F(PackageTest, ModelQueryThatCannotStartAnswersNo) {
    sim.set_model_line("QVR4410");
    // Only the first popen fails with EMFILE; that call answers 0 and the next one runs the
    // command again and answers 1.
    sim.fail_nth(sim::Op::Popen, 1, EMFILE);
    EXPECT_EQ(check_is_4410(), 0);
    EXPECT_EQ(check_is_4410(), 1);  // every query runs the command anew
}

// A run's facts: the first question starts the command and the others
// answer from its line; one that could not start it leaves nothing kept;
// outside a run each question starts the command again.
TEST_F(PackageTest, ModelIsAskedOncePerRun) {
    sim.set_model_line("QVR4410");
    sim.fail_nth(sim::Op::Popen, 1, EMFILE);
    {
        DeviceFacts device;
        // The failed start keeps nothing, so the next question starts the command again and keeps
        // "QVR4410".
        EXPECT_FALSE(device.model_names({"QVR4410"}));  // the command did not start
        EXPECT_TRUE(device.model_names({"QVR4410"}));
        // Changing the simulated line after that has no effect within the run: QVR7717 is not
        // found, while a list that includes QVR4410 still matches.
        sim.set_model_line("QVR7717");
        EXPECT_FALSE(device.model_names({"QVR7717"}));
        EXPECT_TRUE(device.model_names({"QVR4420", "QVR4410"}));
    }
    // Only the one successful start is listed among the commands; the two checks after the run
    // each start the command anew, bringing the count to three.
    EXPECT_EQ(sim.commands(), std::vector<std::string>(1, "qvchip_update"));
    EXPECT_EQ(check_is_7717(), 1);
    EXPECT_EQ(check_is_4410(), 0);
    EXPECT_EQ(sim.commands(), std::vector<std::string>(3, "qvchip_update"));
}

TEST_F(PackageTest, ModelFamilyDiffersOnlyInTheNameLookedFor) {
    // One line names two models; three checks and two list queries make five separate runs.
    sim.set_model_line("QVR3302 QVR7717");
    EXPECT_EQ(check_is_7717(), 1);
    EXPECT_EQ(check_is_3302(), 1);
    EXPECT_EQ(check_is_4410(), 0);
    EXPECT_TRUE(model_line_names({"QVR4420", "QVR5520", "QVR7717"}));
    EXPECT_FALSE(model_line_names({"QVR4420", "QVR5520", "QVR7730"}));
    EXPECT_EQ(sim.commands(), std::vector<std::string>(5, "qvchip_update"));
}

TEST_F(PackageTest, Ir804arQueryProbesOnlyAQvr3301) {
    sim.set_pse_present(true);
    sim.set_model_line("QVR3302");
    CallRecorder calls(sim);
    // A QVR3302 line with the chip present answers 0, prints nothing and opens no bus: only the
    // model query runs.
    Output o = capture([] { EXPECT_EQ(check_is_3301_ir804ar(), 0); });
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(calls.events(), kQueryRun);
}

// ---- the PSE probe on its own ---------------------------------------------

struct ProbeCase {
    const char* title;
    sim::I2cAdapter adapter;
    bool pse;
    // An empty chip means the probe must fail; out is what the transcript prints.
    std::optional<PseChip> chip;  // empty: the probe fails
    const char* out;
};
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.title; }

class PseProbeTest : public PackageTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(PseProbeTest, AnswersByWhetherTheChipReplies) {
    const ProbeCase& c = GetParam();
    sim.set_i2c_adapter(c.adapter);
    sim.set_pse_present(c.pse);
    CallRecorder calls(sim);
    std::optional<Outcome<PseChip>> chip;
    // The lines are held until printed.
    Transcript lines;
    // Nothing reaches stdout during the probe itself; its lines come out only when lines.print()
    // is called.
    Output o = capture([&] { chip.emplace(probe_pse_chip(lines)); });
    EXPECT_EQ(o.out, "");
    o = capture([&] { lines.print(); });
    ASSERT_EQ(chip->ok(), c.chip.has_value());
    if (c.chip) {
        EXPECT_EQ(**chip, *c.chip);
    } else {
        // The line printed is the failure handed up.
        EXPECT_EQ(chip->reason(), "Unable to open i2c bus 2!!!");
    }
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(calls.open_descriptors(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Buses, PseProbeTest,
    ::testing::Values(
        ProbeCase{.title = "PlatformWithChip", .adapter = sim::I2cAdapter::Platform, .pse = true, .chip = PseChip::Ir804ar,
                  .out = "pse is ir804ar!!!\n"},
        ProbeCase{.title = "PlatformWithoutChip", .adapter = sim::I2cAdapter::Platform, .pse = false, .chip = PseChip::Ir804a,
                  .out = "pse is ir804a!!!\n"},
        ProbeCase{.title = "StandardWithChip", .adapter = sim::I2cAdapter::Standard, .pse = true, .chip = PseChip::Ir804ar,
                  .out = "pse is ir804ar!!!\n"},
        ProbeCase{.title = "StandardWithoutChip", .adapter = sim::I2cAdapter::Standard, .pse = false, .chip = PseChip::Ir804a,
                  .out = "pse is ir804a!!!\n"},
        ProbeCase{.title = "NoBus", .adapter = sim::I2cAdapter::Absent, .pse = true, .chip = std::nullopt,
                  .out = "Unable to open i2c bus 2!!!\n"}),
    ByTitle{});

TEST_F(PackageTest, PseProbeWhoseReadFailsSaysIr804a) {
    sim.set_i2c_adapter(sim::I2cAdapter::Platform);
    sim.set_pse_present(true);
    // The first read on the bus fails with EIO; the probe still succeeds, answers Ir804a and
    // prints that line.
    sim.fail_nth(sim::Op::Read, 1, EIO, "/dev/i2c-0");
    std::optional<Outcome<PseChip>> chip;
    Transcript lines;
    Output o = capture([&] {
        chip.emplace(probe_pse_chip(lines));
        lines.print();
    });
    ASSERT_TRUE(chip->ok());
    EXPECT_EQ(**chip, PseChip::Ir804a);
    EXPECT_EQ(o.out, "pse is ir804a!!!\n");
}

}  // namespace
}  // namespace upfw::test

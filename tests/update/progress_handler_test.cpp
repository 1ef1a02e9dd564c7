// The library's progress handler on a real update: each phase reported from
// 0 to its total, at most once per percent, and not a byte of the update's
// output different from an update without it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update_fixture.h"

namespace upfw::test {
namespace {

struct Event {
    int phase;
    std::string image;
    std::uint64_t done;
    std::uint64_t total;
};

void collect(void* ctx, int phase, const char* image, std::uint64_t done, std::uint64_t total) {
    static_cast<std::vector<Event>*>(ctx)->push_back({phase, image, done, total});
}

class ProgressHandler : public UpdateTest {
protected:
    void TearDown() override {
        UPFW_set_progress_handler(nullptr, nullptr);
        UpdateTest::TearDown();
    }

    Output update(std::vector<Event>* events) {
        install_device(standard_env());
        Slots slots;
        slots[0] = SlotImage{pattern(5000, 70), 0x4901000A};
        slots[1] = SlotImage{pattern(3 * kPage + 100, 71), 0x49010005, 0};
        // Four hundred pages: a percent is four pages.
        slots[2] = SlotImage{pattern(400 * kPage, 72), 0x49090013, 1};
        lay_package(make_package(slots));
        UPFW_set_progress_handler(events != nullptr ? collect : nullptr, events);
        return capture([] { EXPECT_EQ(UPFW_run_update(kPackagePath), 0); });
    }
};

TEST_F(ProgressHandler, EveryPhaseFromZeroToItsTotal) {
    const Output plain = update(nullptr);
    std::vector<Event> events;
    const Output reported = update(&events);
    EXPECT_EQ(reported.out, plain.out);
    EXPECT_EQ(reported.err, plain.err);

    struct Phase {
        int phase;
        std::string image;
        std::uint64_t total;
        std::size_t reports = 0;
    };
    std::vector<Phase> phases;
    std::uint64_t last_done = 0;
    for (const Event& e : events) {
        if (phases.empty() || phases.back().phase != e.phase || phases.back().image != e.image) {
            if (!phases.empty()) {
                EXPECT_EQ(last_done, phases.back().total) << phases.back().image;
            }
            EXPECT_EQ(e.done, 0u) << e.image;
            phases.push_back({e.phase, e.image, e.total});
        } else {
            EXPECT_GT(e.done, last_done) << e.image;  // no block retired here
            EXPECT_EQ(e.total, phases.back().total);
        }
        ++phases.back().reports;
        last_done = e.done;
    }
    EXPECT_EQ(last_done, phases.back().total);

    constexpr std::uint64_t kFs = 400 * kPage;
    const std::vector<std::pair<int, std::string>> expected = {
        {UPFW_PROGRESS_VERIFY, "bld"},      {UPFW_PROGRESS_VERIFY, "ker"},       {UPFW_PROGRESS_VERIFY, "fs"},
        {UPFW_PROGRESS_ERASE, "uboot"},     {UPFW_PROGRESS_WRITE, "uboot"},      {UPFW_PROGRESS_READ_BACK, "uboot"},
        {UPFW_PROGRESS_ERASE, "ker2"},      {UPFW_PROGRESS_WRITE, "ker2"},       {UPFW_PROGRESS_ERASE, "fs2"},
        {UPFW_PROGRESS_WRITE, "fs2"}};
    ASSERT_EQ(phases.size(), expected.size());
    for (std::size_t i = 0; i < phases.size(); ++i) {
        EXPECT_EQ(phases[i].phase, expected[i].first) << i;
        EXPECT_EQ(phases[i].image, expected[i].second) << i;
        EXPECT_LE(phases[i].reports, 101u) << phases[i].image;
    }
    EXPECT_EQ(phases[2].total, kFs);
    EXPECT_EQ(phases[9].total, kFs);
    // The file system's write moves a block (32 pages) per request: its 400
    // pages in 13 requests, each a new whole percent, and the start.
    EXPECT_EQ(phases[9].reports, 14u);
    // An erase by the platform's command: its start and its end.
    EXPECT_EQ(phases[8].reports, 2u);
}

}  // namespace
}  // namespace upfw::test

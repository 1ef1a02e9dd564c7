// Whole transfers (common/io.h) against a device whose calls answer from a
// script, and the fixed-field text helpers (common/text_field.h).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/io.h"
#include "common/text_field.h"
#include "platform/sim/sim_device.h"

namespace upfw::test {
namespace {

// One answer of the scripted device: `moved` bytes, or -1 with `err`.
struct Step {
    ssize_t moved;
    int err = 0;
};
// Builds a failing step: moved is -1, so answer() sets errno to err and returns -1 without
// touching any bytes.
constexpr Step fails(int err) { return {-1, err}; }

// Every call the helper made: how many bytes it asked for, and where.
struct Call {
    std::size_t asked;
    std::int64_t offset;  // -1 for the calls that use the position
    bool operator==(const Call&) const = default;
};

// The simulated device, with its four transfer calls answering from a
// script. Reads hand out consecutive bytes 0, 1, 2, ...; writes collect
// what they were given.
class ScriptedDevice : public sim::SimDevice {
public:
    // Answers are taken from the front, one per call, and check() expects the script to be empty
    // once the helper returns.
    std::deque<Step> script;
    std::vector<Call> calls;
    std::vector<std::uint8_t> written;

    // The descriptor argument is ignored; the buffer goes in as the destination, so answer() fills
    // it with the next counting bytes.
    ssize_t read(int, void* buf, std::size_t count) override { return answer(buf, nullptr, count, -1); }
    ssize_t pread(int, void* buf, std::size_t count, std::int64_t offset) override {
        return answer(buf, nullptr, count, offset);
    }
    ssize_t write(int, const void* buf, std::size_t count) override { return answer(nullptr, buf, count, -1); }
    ssize_t pwrite(int, const void* buf, std::size_t count, std::int64_t offset) override {
        return answer(nullptr, buf, count, offset);
    }

private:
    // Records every call before answering, so even a call made after the script ran out shows up
    // in calls.
    ssize_t answer(void* in, const void* out, std::size_t count, std::int64_t offset) {
        calls.push_back({count, offset});
        if (script.empty()) ADD_FAILURE() << "more calls than the script has answers";
        // Once the script is spent, the call is still answered, as a failure with EFAULT, after
        // the test has been marked failed.
        const Step step = script.empty() ? fails(EFAULT) : script.front();
        if (!script.empty()) script.pop_front();
        if (step.moved < 0) {
            errno = step.err;
            return -1;
        }
        const auto n = static_cast<std::size_t>(step.moved);
        for (std::size_t i = 0; i < n; ++i) {
            // next_ is not reset between calls, so a read continued after a short count carries on
            // the sequence: answers of 3, 4 and 1 fill bytes 0 to 7 in order.
            if (in) static_cast<std::uint8_t*>(in)[i] = next_++;
            if (out) written.push_back(static_cast<const std::uint8_t*>(out)[i]);
        }
        return step.moved;
    }
    std::uint8_t next_ = 0;
};

// Each helper is passed this as its errno for a short transfer, so a test can tell it apart from
// the device's own error and from kBefore.
constexpr int kShort = ENODATA;  // the caller's errno for a short transfer
constexpr int kBefore = 12345;   // errno before the transfer
constexpr int kAny = 0;          // a complete transfer says nothing by errno

struct TransferCase {
    const char* name;
    std::size_t wanted;
    std::vector<Step> script;
    ssize_t count;                  // the helper's result
    int err;                        // errno after an incomplete transfer
    std::vector<std::size_t> asked;  // bytes asked for by each call
};

std::ostream& operator<<(std::ostream& os, const TransferCase& c) { return os << c.name; }

// In FailureAfterSomeBytesIsAShortTransfer the device's ENOSPC gives way to kShort and a count of
// 3, while FirstCallFails keeps EIO and -1. In InterruptedCallsAreRepeated, an EINTR answer makes
// the helper ask for the same remainder again.
const TransferCase kTransferCases[] = {
    {"AtOnce", 8, {{8}}, 8, kAny, {8}},
    {"ShortCountsAreContinued", 8, {{3}, {4}, {1}}, 8, kAny, {8, 5, 1}},
    {"InterruptedCallsAreRepeated", 8, {fails(EINTR), {3}, fails(EINTR), {5}}, 8, kAny, {8, 8, 5, 5}},
    {"EndBeforeAnyByte", 8, {{0}}, 0, kShort, {8}},
    {"EndAfterSomeBytes", 8, {{3}, {0}}, 3, kShort, {8, 5}},
    {"FirstCallFails", 8, {fails(EIO)}, -1, EIO, {8}},
    {"FailureAfterSomeBytesIsAShortTransfer", 8, {{3}, fails(ENOSPC)}, 3, kShort, {8, 5}},
    {"NoBytesStillMakesItsCall", 0, {{0}}, 0, kAny, {0}},
    {"NoBytesOnAFailingDescriptor", 0, {fails(EBADF)}, -1, EBADF, {0}},
};

class TransferTest : public ::testing::TestWithParam<TransferCase> {
protected:
    ScriptedDevice device;

    void start() {
        device.script.assign(GetParam().script.begin(), GetParam().script.end());
        // Set before each run so that an expected errno can only match if the helper or the device
        // set it.
        errno = kBefore;
    }
    // first_offset is -1 for the helpers that use the position; otherwise each call must be made
    // at first_offset plus the bytes already moved.
    void check(const Transfer& t, std::int64_t first_offset) {
        const TransferCase& c = GetParam();
        EXPECT_EQ(t.count, c.count);
        EXPECT_EQ(t.wanted, c.wanted);
        EXPECT_EQ(t.complete(), c.count == static_cast<ssize_t>(c.wanted));
        if (!t.complete()) {
            EXPECT_EQ(errno, c.err);
        }
        // Each call continues where the bytes so far ended.
        std::vector<Call> expected;
        std::size_t done = 0;
        for (std::size_t asked : c.asked) {
            // Each call asks for exactly what remains, so wanted minus asked is the bytes done
            // before it. In ShortCountsAreContinued, 8, 5 and 1 give 0, 3 and 7, and so the
            // offsets 0x10000, 0x10003 and 0x10007.
            done = c.wanted - asked;
            expected.push_back({asked, first_offset < 0 ? -1 : first_offset + static_cast<std::int64_t>(done)});
        }
        EXPECT_EQ(device.calls, expected);
        // Every scripted answer must have been used; a leftover answer means the helper stopped
        // early.
        EXPECT_TRUE(device.script.empty());
    }
    std::vector<std::uint8_t> counting(std::size_t n) const {
        std::vector<std::uint8_t> bytes(n);
        for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i);
        return bytes;
    }
    // A failed transfer's -1 counts as no bytes moved, so the expected data is then empty.
    std::size_t moved() const { return GetParam().count > 0 ? static_cast<std::size_t>(GetParam().count) : 0; }
};

TEST_P(TransferTest, ReadExact) {
    start();
    std::vector<std::uint8_t> buf(GetParam().wanted, 0xEE);
    check(read_exact(3, buf, kShort), -1);
    // Reads deliver 0, 1, 2, ..., which counting() reproduces, and bytes past the count must keep
    // their 0xEE fill.
    std::vector<std::uint8_t> expected = counting(moved());
    expected.resize(buf.size(), 0xEE);
    EXPECT_EQ(buf, expected);
}

TEST_P(TransferTest, PreadExact) {
    start();
    std::vector<std::uint8_t> buf(GetParam().wanted, 0xEE);
    check(pread_exact(3, buf, 0x10000, kShort), 0x10000);
    std::vector<std::uint8_t> expected = counting(moved());
    expected.resize(buf.size(), 0xEE);
    EXPECT_EQ(buf, expected);
}

TEST_P(TransferTest, WriteAll) {
    start();
    const std::vector<std::uint8_t> data = counting(GetParam().wanted);
    check(write_all(3, data, kShort), -1);
    // The data comes from counting(), so what the device kept must be its first moved() bytes.
    EXPECT_EQ(device.written, counting(moved()));
}

TEST_P(TransferTest, WriteAllText) {
    start();
    // Every wanted in the table is at most 8, so substr takes exactly the first wanted letters.
    const std::string text = std::string("abcdefgh").substr(0, GetParam().wanted);
    check(write_all(3, std::string_view(text), kShort), -1);
    EXPECT_EQ(std::string(device.written.begin(), device.written.end()), text.substr(0, moved()));
}

TEST_P(TransferTest, PwriteAll) {
    start();
    const std::vector<std::uint8_t> data = counting(GetParam().wanted);
    check(pwrite_all(3, data, 0x10000, kShort), 0x10000);
    EXPECT_EQ(device.written, counting(moved()));
}

INSTANTIATE_TEST_SUITE_P(Io, TransferTest, ::testing::ValuesIn(kTransferCases),
                         [](const auto& test) { return std::string(test.param.name); });

struct FieldCase {
    const char* name;
    std::size_t field_size;
    std::string_view text;
    std::string expected;  // the whole field afterwards; it started as 'x's
};

std::ostream& operator<<(std::ostream& os, const FieldCase& c) { return os << c.name; }

class CopyToFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(CopyToFieldTest, CutsTerminatesAndLeavesTheRest) {
    const FieldCase& c = GetParam();
    std::string field(c.field_size, 'x');
    // copy_to_field keeps at most field_size - 1 text bytes, adds the terminator and leaves the
    // bytes after it: "abc" in an 8-byte field gives abc, NUL, then four of the original x's.
    copy_to_field(std::span<char>(field.data(), field.size()), c.text);
    EXPECT_EQ(field, c.expected);
}

// A 1-byte field takes only the terminator, and a 0-byte field stays empty.
INSTANTIATE_TEST_SUITE_P(
    Io, CopyToFieldTest,
    ::testing::Values(FieldCase{"Shorter", 8, "abc", std::string("abc\0xxxx", 8)},
                      FieldCase{"ExactFit", 8, "abcdefg", std::string("abcdefg\0", 8)},
                      FieldCase{"LongerIsCut", 8, "abcdefghij", std::string("abcdefg\0", 8)},
                      FieldCase{"Empty", 4, "", std::string("\0xxx", 4)},
                      FieldCase{"RoomForTheTerminatorOnly", 1, "abc", std::string("\0", 1)},
                      FieldCase{"NoField", 0, "abc", ""}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(FieldText, StopsAtTheTerminatorOrBeforeTheLastByte) {
    const struct {
        std::string field;
        std::string_view text;
    } cases[] = {
        {std::string("abc\0xyz\0", 8), "abc"},
        {std::string("abcdefgh", 8), "abcdefg"},  // no terminator: the last byte is not text
        {std::string("\0bc", 3), ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        // With no terminator the last byte is left out, so the 8-byte "abcdefgh" yields seven
        // letters, and an empty field yields empty text.
        EXPECT_EQ(field_text(std::span<const char>(c.field.data(), c.field.size())), c.text);
    }
    // A char array binds directly, and its terminator at index 5 ends the text.
    const char array_field[6] = "hello";
    EXPECT_EQ(field_text(array_field), "hello");
}

}  // namespace
}  // namespace upfw::test

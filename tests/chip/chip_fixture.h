// Shared pieces of the identity-chip tests: a simulated device whose I2C bus
// plays the adapter kind under test, and output capture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "platform/sim/sim_device.h"
#include "support/case_table.h"

namespace upfw::test {

// The adapter kind a test runs on.
struct Bus {
    const char* title;
    sim::I2cAdapter adapter;
    friend void PrintTo(const Bus& bus, std::ostream* os) { *os << bus.title; }
};

inline const auto kBothAdapters =
    ::testing::Values(Bus{.title = "PlatformDriver", .adapter = sim::I2cAdapter::Platform},
                      Bus{.title = "StandardAdapter", .adapter = sim::I2cAdapter::Standard});

// Captures standard output and standard error of what runs in between.
class Output {
public:
    Output() {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
    }
    ~Output() {
        if (!taken_) take();
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Ends the capture.
    void take() {
        taken_ = true;
        out_ = ::testing::internal::GetCapturedStdout();
        err_ = ::testing::internal::GetCapturedStderr();
    }
    const std::string& out() {
        if (!taken_) take();
        return out_;
    }
    const std::string& err() {
        if (!taken_) take();
        return err_;
    }

private:
    bool taken_ = false;
    std::string out_;
    std::string err_;
};

class ChipTest : public ::testing::TestWithParam<Bus> {
protected:
    ChipTest() {
        dev_.set_i2c_adapter(GetParam().adapter);
        // A recognisable pattern: byte n holds n ^ 0x5A.
        auto eeprom = dev_.eeprom();
        for (std::size_t i = 0; i < eeprom.size(); ++i) eeprom[i] = static_cast<std::uint8_t>(i ^ 0x5A);
    }

    void put_eeprom(std::uint8_t address, std::string_view text) {
        auto eeprom = dev_.eeprom();
        for (char c : text) eeprom[address++] = static_cast<std::uint8_t>(c);
    }

    sim::SimDevice dev_;
};

}  // namespace upfw::test

// A real pipe feeding a package stream while the simulated device is the
// backend, with a writer thread of its own and an alarm that ends a test
// that would wait for ever.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include "common/blake2b.h"
#include "support/sim_fixture.h"

namespace upfw::test {

inline std::vector<std::uint8_t> noise(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 16);
    }
    return v;
}

inline Blake2b512::Digest digest_of(std::span<const std::uint8_t> bytes) {
    Blake2b512 h;
    h.update(bytes);
    return h.finish();
}

class PipeStreamTest : public SimTest {
protected:
    PipeStreamTest() {
        EXPECT_EQ(::pipe(fds.data()), 0);
        // A writer left with bytes nobody reads gets EPIPE, not the signal.
        std::signal(SIGPIPE, SIG_IGN);
        // A stream that never ends would hang the test; this ends it instead.
        ::alarm(20);
    }
    void SetUp() override {
        if (std::getenv("UPFW_TEST_NO_THREADS") != nullptr) {
            GTEST_SKIP() << "no second thread can start here (user-mode emulation of a dynamic program)";
        }
    }
    ~PipeStreamTest() override {
        ::close(fds[0]);  // a writer still writing stops
        if (writer.joinable()) writer.join();
        close_write();
        ::alarm(0);
    }
    // Writes `bytes` in pieces of `piece` from a thread of its own; then
    // closes the pipe unless `hold` (the writer stays, silent).
    void send(std::vector<std::uint8_t> bytes, std::size_t piece, bool hold = false) {
        writer = std::thread([this, bytes = std::move(bytes), piece, hold] {
            for (std::size_t at = 0; at < bytes.size(); at += piece) {
                const std::size_t n = std::min(piece, bytes.size() - at);
                if (::write(fds[1], bytes.data() + at, n) != static_cast<ssize_t>(n)) return;
            }
            if (!hold) close_write();
        });
    }
    void close_write() {
        if (fds[1] >= 0) ::close(fds[1]);
        fds[1] = -1;
    }

    std::array<int, 2> fds{-1, -1};
    std::thread writer;
};

}  // namespace upfw::test

// Tables of cases. Every row carries a `title`, and a parameterised test is
// named after it, so that a failing case reads as
// <folder>.<Rows>/<Suite>.<Test>/<title> without looking up an index. A
// parameter combined from several rows (::testing::Combine) is named by the
// rows' titles in order. A row that breaks something names the fault in a
// field of its own.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <tuple>

#include "platform/sim/sim_device.h"

namespace upfw::test {

template <class Row>
std::string title_of(const Row& row) {
    return std::string(row.title);
}

template <class... Rows>
std::string title_of(const std::tuple<Rows...>& rows) {
    return std::apply([](const auto&... row) { return (title_of(row) + ...); }, rows);
}

// Name generator for INSTANTIATE_TEST_SUITE_P: the row's title (letters,
// digits and '_' only, as GoogleTest requires).
struct ByTitle {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        return title_of(info.param);
    }
};

// A failing platform call, as a row describes it: the nth call of `op` from
// the moment it is armed fails with `err`. Only calls on a path containing
// `path` count, and for Op::Ioctl with `request` != 0 only that request.
struct CallFault {
    sim::Op op = sim::Op::Open;
    int nth = 1;
    const char* path = "";
    unsigned long request = 0;
    int err = EIO;

    void arm(sim::SimDevice& sim) const { sim.fail_nth(op, nth, err, path, request); }
};

}  // namespace upfw::test

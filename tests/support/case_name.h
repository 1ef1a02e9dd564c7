// Names of table-driven cases. Every row of a table carries a `name` (letters
// and digits only) so that a failing case is known by its test name alone:
//
//   INSTANTIATE_TEST_SUITE_P(Suite, Fixture, ::testing::ValuesIn(kRows), CaseName{});
//
// A parameter combined from several rows (::testing::Combine) is named by the
// rows' names in order.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

namespace upfw::test {

template <typename Row>
std::string case_name_of(const Row& row) {
    return std::string(row.name);
}

template <typename... Rows>
std::string case_name_of(const std::tuple<Rows...>& rows) {
    return std::apply([](const auto&... row) { return (case_name_of(row) + ...); }, rows);
}

struct CaseName {
    template <typename Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        return case_name_of(info.param);
    }
};

}  // namespace upfw::test

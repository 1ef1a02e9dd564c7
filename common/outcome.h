// How a step that produces a value reports upward: the value, or the
// Verdict (common/verdict.h) that says why there is none. Together with
// Verdict for steps that produce nothing, this is the one form in which the
// folders hand a failure to their callers; whoever acts on it prints it.
#pragma once

#include <utility>
#include <variant>

#include "common/verdict.h"

namespace upfw {

template <class T>
class [[nodiscard]] Outcome {
public:
    Outcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    // `failure` must be refused(): a failure without a code would read as a
    // success to a caller that only asks for the code.
    Outcome(Verdict failure) : state_(std::in_place_index<1>, std::move(failure)) {
        if (!std::get<1>(state_).refused()) std::get<1>(state_).code = -1;
    }

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }

    // Only when !ok().
    const Verdict& failure() const { return std::get<1>(state_); }
    const std::string& reason() const { return failure().reason; }

private:
    std::variant<T, Verdict> state_;
};

}  // namespace upfw

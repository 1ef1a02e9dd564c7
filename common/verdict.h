// A refusal or failure as a value, the one form in which the checks of a
// package and of an update report upward: the result code it has in the
// contract (0: none) and, for a person, the reason in one line. Whoever
// prints it decides where and when; the text is the frozen message.
#pragma once

#include <string>

namespace upfw {

struct Verdict {
    int code = 0;
    std::string reason;

    bool refused() const { return code != 0; }
};

}  // namespace upfw

// What a run hands to the steps it takes: the environment store it loaded
// and the facts of the device it runs on, both made where the run begins
// (the program's run, or one call of a library entry point).
#pragma once

#include "bootcfg/device_facts.h"

namespace upfw {

class EnvStore;

struct RunContext {
    EnvStore& env;
    DeviceFacts& device;
};

}  // namespace upfw

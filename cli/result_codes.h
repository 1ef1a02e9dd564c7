// The update's result codes and the messages that the result log carries.
#pragma once

namespace upfw {

// Message for an update result code; "unknow error!" for codes outside the set.
const char* result_message(int code);

}  // namespace upfw

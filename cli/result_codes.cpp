/*
 * Maps each update result code to the message the result log carries. It does this by a linear
 * search of a fixed table of sixteen code and message pairs, and any code not in the table gets a
 * fallback text.
 */
#include "cli/result_codes.h"

#include <array>
#include <utility>

#include "upfw_records.h"

namespace upfw {
namespace {

// The declared count of 16 equals the entries listed. Listing fewer would leave trailing pairs
// with code zero and a null text.
constexpr std::array<std::pair<int, const char*>, 16> kMessages{{
    {RESULT_SUCCESS, "update success!"},
    {RESULT_FAILED, "update faild!"},
    {RESULT_VERIFY_FAILED, "verify update firmware faild!"},
    {RESULT_ANALYSIS_FAILED, "analysis update firmware faild!"},
    {RESULT_PTB_FAILED, "update ptb partition faild!"},
    {RESULT_BLD_FAILED, "update bld partition faild!"},
    {RESULT_HAL_FAILED, "update hal partition faild!"},
    {RESULT_DSP_FAILED, "update dsp partition faild!"},
    {RESULT_KERNEL_FAILED, "update kernel partition faild!"},
    {RESULT_FILESYS_FAILED, "update filesys partition faild!"},
    {RESULT_CMDLINE_FAILED, "update cmdline faild!"},
    {RESULT_KERNEL1_MISMATCH, "kernel 1 version mismatch!"},
    {RESULT_KERNEL2_MISMATCH, "kernel 2 version mismatch!"},
    {RESULT_FIRMWARE_MISMATCH, "firmware mismatch!"},
    {RESULT_SIGNATURE_INVALID, "package signature invalid!"},
    {RESULT_ROLLBACK_REFUSED, "package rollback index below floor!"},
}};

}  // namespace

const char* result_message(int code) {
    // The table is scanned in order and the first matching code wins. For example,
    // RESULT_FIRMWARE_MISMATCH returns "firmware mismatch!".
    for (const auto& [value, text] : kMessages) {
        if (value == code) return text;
    }
    // Reached by any code absent from the table, negative codes included.
    return "unknow error!";
}

}  // namespace upfw

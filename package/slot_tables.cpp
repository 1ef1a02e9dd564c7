// The seven fixed slots of every package. The tables are exported so that
// other programs on the device name slots, versions and extraction paths
// exactly as the updater does.
#include "package/slot_tables.h"

#include "upfw.h"

extern "C" {

const char* const img_name[UPFW_SLOT_COUNT] = {"bld", "ker", "fs", "cmd", "jpg", "bld2", "tool"};

const char* const out_upfw_name[UPFW_SLOT_COUNT] = {
    "/dev/shm/bld.bin", "/dev/shm/ker.bin", "/dev/shm/ubifs.bin", "/dev/shm/update",
    "/dev/shm/boot.jpg", "/dev/shm/bld2.bin", "/dev/shm/tool.bin",
};

// Inputs in the firmware build tree; "tool" has none and stays empty.
const char* const img_file[UPFW_SLOT_COUNT] = {
    "/share/qvrt/targets/hi3536c/firmware/uboot_512M",
    "/share/qvrt/targets/hi3536c/firmware/uImage",
    "/share/qvrt/targets/hi3536c/firmware/ubifs",
    "/share/qvrt/src/boards/hi3536c/firmware/update",
    "/share/qvrt/targets/hi3536c/firmware/boot.jpg",
    "/share/qvrt/targets/hi3536c/firmware/uboot_1024M",
    "",
};

// Platform byte 73 (0x49) marks images for this hardware; "cmd" and "tool"
// run on any platform and carry none.
const uint32_t ver_hex[UPFW_SLOT_COUNT] = {
    0x4901000A, 0x49010005, 0x49090013, 0x00010001, 0x49010002, 0x4901010A, 0x00000100,
};

const uint32_t load_flag[UPFW_SLOT_COUNT] = {0, 0, 1, 1, 1, 0, 1};

const uint32_t load_addr[UPFW_SLOT_COUNT] = {0, 0, 0, 0, 0, 0, 0};

}  // extern "C"

const char* upfw::slot_name(std::size_t slot) { return img_name[slot]; }
std::uint32_t upfw::slot_version(std::size_t slot) { return ver_hex[slot]; }
std::uint32_t upfw::slot_load_flag(std::size_t slot) { return load_flag[slot]; }
std::uint32_t upfw::slot_load_addr(std::size_t slot) { return load_addr[slot]; }

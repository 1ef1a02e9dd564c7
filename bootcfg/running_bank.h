// The bank the system runs from, as the kernel's own state shows it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace upfw {

// 1 or 2: the bank whose file system (fs1/fs2) or kernel (ker1/ker2)
// partition the running kernel uses; 0 when nothing tells (a network or RAM
// root, a source that cannot be read or parsed). Asked in this order, the
// first that names a bank wins:
//  1. the MTD devices UBI is attached to (/sys/class/ubi/ubiN/mtd_num) when
//     they are of one bank;
//  2. the device of the file system mounted on "/" (/proc/self/mountinfo:
//     an MTD block device, or a UBI volume and so the device UBI is
//     attached to there);
//  3. only then the kernel command line (/proc/cmdline, read by the kernel's
//     rules): root=/dev/mtdblockN, else the ubi.mtd= device (first field:
//     partition name, MTD number or /dev/mtdN) that holds the root's UBI
//     device (each ubi.mtd= attaches the next one: ubi0, ubi1, ...).
// MTD numbers are named through /proc/mtd. The kernel's state wins over the
// command line: the command line is what the boot loader asked for, the
// state is what the kernel did. `proc_mtd`: the text of /proc/mtd when the
// caller has read it for this run already.
int running_bank(std::optional<std::string_view> proc_mtd = std::nullopt);

// The bank (1 or 2) whose partition is named `partition` ("fs1", "ker2"),
// 0 for any other partition.
int bank_of_partition(std::string_view partition);

// Why an update may not write bank `target`: it is `running`, the bank the
// system runs from ("bank 1 is running; restart into the new bank first").
// Empty when it may, also when the running bank is not known (0).
std::optional<std::string> running_bank_refusal(int target, int running);

}  // namespace upfw
